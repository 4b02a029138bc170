#include "walk/walk.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "display/grafik.h"
#include "errors/error_log.h"
#include "numbers/number_text.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "platform/text/escape.h"
#include "state/proc.h"

namespace scanwerk {

namespace {

constexpr std::int64_t kFirstGraphDelayMs = 500;
constexpr std::int64_t kScanLineEvery = 17;
// "Dateiende erreicht": the file delivered fewer bytes than its listing promised.
constexpr std::int32_t kEndOfFileError = 62;

// The read buffer and the block size as the run sets them up; a walk started without that
// set-up gets the same.
void prepare_read_buffer(ReadState& read) {
  if (read.read_buffer.size() < kReadBufferBytes) read.read_buffer.resize(kReadBufferBytes);
  if (read.read_block_size_bytes <= 0) read.read_block_size_bytes = kReadBlockSizeBytes;
}

// Puts a sub-folder name into the slot at the stack pointer; a full stack doubles.
void push_folder_name(WalkState& walk, const std::string& name) {
  if (walk.dta_stack_pointer + kDtaSlotBytes > walk.dta_stack.size()) {
    walk.dta_stack.resize(
        std::max(walk.dta_stack.size() * 2, walk.dta_stack_pointer + kDtaSlotBytes));
  }
  const std::size_t length = std::min(name.size(), kDtaSlotBytes - 1);
  char* slot = walk.dta_stack.data() + walk.dta_stack_pointer;
  std::memcpy(slot, name.data(), length);
  slot[length] = '\0';
  walk.dta_stack_pointer += kDtaSlotBytes;
}

bool is_dot_entry(const std::string& name) {
  return name == "." || name == "..";
}

// The texts built for the window and the log live outside the recursive procedure, so that its
// frame stays small however deep the tree.
[[gnu::noinline]] void print_scan_line(RunState& state, const std::string& folder) {
  state.services.window.print_text("scanne " + visible_text(folder) + state.run.line_break);
}

[[gnu::noinline]] void log_unlistable(RunState& state, const std::string& path) {
  add_fehler(state, visible_text(path) + " ist kein lesbares Verzeichnis!");
}

// An entry the folder lists but whose type and size cannot be read: logged in both passes, in
// the form of a file that could not be read, with nothing read of it.
[[gnu::noinline]] void log_damaged_entry(RunState& state, const std::string& path,
                                         const SearchRecord& record) {
  add_fehler(state, "Fehler '" + err(state, record.damaged_error) + "' bei Datei " +
                        visible_text(path + record.name) + ", 0/0");
}

}  // namespace

void rek_dir(RunState& state, const std::string& path) {
  ProcScope scope(state, Proc::rek_dir);
  WalkState& walk = state.walk;
  prepare_read_buffer(state.read);
  walk.read_buffer_address = state.read.read_buffer.data();
  if (walk.dta_stack.size() < kDtaSlotBytes) {
    // Whole slots for at least the stack's first size.
    walk.dta_stack.resize((kDtaStackInitialBytes + kDtaSlotBytes - 1) / kDtaSlotBytes *
                          kDtaSlotBytes);
  }
  walk.dta_stack_pointer = 0;
  walk.folder_depth = 0;
  const std::int64_t now_ms = state.services.clock.timer_ms();
  walk.walk_start_time_ms = now_ms;
  walk.next_graph_time_ms = now_ms + kFirstGraphDelayMs;
  walk.last_graph_time_ms = now_ms;
  rek_fsfirst_next(state, path);
  walk.read_buffer_address = nullptr;
  if (walk.dta_stack_pointer != 0) add_fehler(state, "oops! DTA-Stackpointer falsch am Ende");
}

void rek_fsfirst_next(RunState& state, const std::string& path) {
  ProcScope scope(state, Proc::rek_fsfirst_next);
  WalkState& walk = state.walk;
  DiskService& disk = state.services.disk;
  if (walk.abort) return;
  const std::size_t base = walk.dta_stack_pointer;

  check_text_limit(path.size() + 3);
  walk.search_pattern.assign(path).append("*.*");
  if (disk.find_first(walk.search_pattern, kSearchMask) != 0) {
    log_unlistable(state, path);
    return;
  }
  const SearchRecord& record = disk.search_record();
  do {
    if ((record.attribute & kAttrDirectory) == 0) {
      ++walk.file_count;
      walk.file_size_bytes = record.size_bytes;
      if (record.damaged_error != 0) {
        log_damaged_entry(state, path, record);
      } else if (walk.file_size_bytes != 0) {
        if (walk.reading_pass) {
          check_text_limit(path.size() + record.name.size());
          walk.current_file.assign(path).append(record.name);
          testread(state);
        } else {
          walk.total_bytes += static_cast<double>(walk.file_size_bytes);
        }
      }
    } else if (!is_dot_entry(record.name)) {
      push_folder_name(walk, record.name);
    }
  } while (disk.find_next() == 0 && !walk.abort);

  // The sub-folders in listing order, each with its whole subtree.
  const std::size_t end = walk.dta_stack_pointer;
  const std::size_t depth = ++walk.folder_depth;
  if (walk.folder_paths.size() <= depth) walk.folder_paths.resize(depth + 1);
  std::string& child = walk.folder_paths[depth];
  for (std::size_t slot = base; slot < end; slot += kDtaSlotBytes) {
    // The stack may have moved while a sub-folder grew it: take the slot afresh.
    const char* name = walk.dta_stack.data() + slot;
    const std::size_t name_length = strnlen(name, kDtaSlotBytes);
    ++walk.folder_count;
    check_text_limit(path.size() + name_length + 1);
    child.assign(path).append(name, name_length);
    if (!walk.reading_pass && walk.folder_count % kScanLineEvery == 1) {
      print_scan_line(state, child);
    }
    child.push_back(kPathSeparator);
    rek_fsfirst_next(state, child);
  }
  --walk.folder_depth;
  walk.dta_stack_pointer = base;
}

void testread(RunState& state) {
  ProcScope scope(state, Proc::testread);
  WalkState& walk = state.walk;
  ReadState& read = state.read;
  DiskService& disk = state.services.disk;
  prepare_read_buffer(read);
  // No block is longer than the buffer that receives it.
  const std::int64_t block_limit = std::min<std::int64_t>(
      read.read_block_size_bytes, static_cast<std::int64_t>(read.read_buffer.size()));
  std::int32_t failure_number = 0;
  try {
    read.bytes_left = walk.file_size_bytes;
    disk.open_read(walk.current_file);
    do {
      read.block_length_bytes = std::min(block_limit, read.bytes_left);
      const std::int64_t delivered_bytes = disk.read(std::span<std::byte>(
          read.read_buffer.data(), static_cast<std::size_t>(read.block_length_bytes)));
      // A file that ends before its listed size is not read completely: the short block fails
      // like a block whose request failed, and counts nothing.
      if (delivered_bytes < read.block_length_bytes) raise_failure(kEndOfFileError);
      read.bytes_read += static_cast<double>(read.block_length_bytes);
      read.bytes_left -= read.block_length_bytes;
      if (state.services.clock.timer_ms() > walk.next_graph_time_ms) grafik(state);
    } while (read.bytes_left > 0 && !walk.abort);
    disk.close();
    return;
  } catch (const Failure& failure) {
    failure_number = failure.number;
  } catch (const std::bad_alloc&) {
    failure_number = -12;
  }
  // The error path: the part that failed is known, the record is cleared for the next failure.
  take_failing_part(state);
  disk.close();
  add_fehler(state, "Fehler '" + err(state, failure_number) + "' bei Datei " +
                        visible_text(walk.current_file) + ", " +
                        punktzahl(state, static_cast<double>(walk.file_size_bytes)) + "/" +
                        punktzahl(state, static_cast<double>(read.bytes_left)));
}

}  // namespace scanwerk
