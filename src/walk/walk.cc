#include "walk/walk.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <string_view>

#include "display/grafik.h"
#include "errors/error_log.h"
#include "numbers/number_text.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "state/proc.h"
#include "text/escape.h"

namespace scanwerk {

namespace {

constexpr std::int64_t kFirstGraphDelayMs = 500;
constexpr std::int64_t kScanLineEvery = 17;
// "Dateiende erreicht": the file delivered fewer bytes than its listing promised.
constexpr std::int32_t kEndOfFileError = 62;
// The most of a path that an entry shows of a path past the text limit.
constexpr std::size_t kCutPathBytes = 1024;

// The read buffer and the block size as the run sets them up; a walk started without that
// set-up gets the same.
void prepare_read_buffer(ReadState& read) {
  if (read.read_buffer.size() < kReadBufferBytes) read.read_buffer.resize(kReadBufferBytes);
  if (read.read_block_size_bytes <= 0) read.read_block_size_bytes = kReadBlockSizeBytes;
}

// Puts a sub-folder's header and name on the stack at the stack pointer; a full stack doubles.
void push_folder_name(WalkState& walk, const SearchRecord& record) {
  const DtaEntryHeader header{static_cast<std::uint32_t>(record.name.size()), record.id};
  const std::size_t bytes = sizeof header + record.name.size();
  if (walk.dta_stack_pointer + bytes > walk.dta_stack.size()) {
    walk.dta_stack.resize(std::max(walk.dta_stack.size() * 2, walk.dta_stack_pointer + bytes));
  }
  char* at = walk.dta_stack.data() + walk.dta_stack_pointer;
  std::memcpy(at, &header, sizeof header);
  // The name is kept by its length in the header, without a terminating NUL.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(at + sizeof header, record.name.data(), record.name.size());
  walk.dta_stack_pointer += bytes;
}

// What an entry about a file or a folder says for the run's records.
EntryFacts entry_facts(EntryKind kind, const std::string& path, std::int32_t error_number,
                       std::int64_t size_bytes = -1, std::int64_t bytes_left = -1) {
  EntryFacts facts;
  facts.kind = kind;
  facts.path = path;
  facts.error_number = error_number;
  facts.size_bytes = size_bytes;
  facts.bytes_left = bytes_left;
  return facts;
}

// The counting pass has no graph step to take a stop: it asks the desk now and then, and a
// stopping signal ends it as the abort flag ends the reading pass.
void note_stop_in_counting_pass(RunState& state) {
  if (!state.walk.reading_pass && state.services.desk.stop_signalled()) state.walk.abort = true;
}

// --- a re-test: only the earlier run's failures, and the folders on the way to them

// The target of exactly this path, or null.
RetestTarget* retest_target(RetestState& retest, const std::string& path) {
  auto at = std::lower_bound(
      retest.targets.begin(), retest.targets.end(), path,
      [](const RetestTarget& target, const std::string& text) { return target.path < text; });
  return at != retest.targets.end() && at->path == path ? &*at : nullptr;
}

// True when `path` lies in a folder target (or is one): its whole subtree is read again.
bool inside_retest_folder(RetestState& retest, const std::string& path) {
  for (std::size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
    if (retest_target(retest, path.substr(0, at + 1)) != nullptr) return true;
  }
  return false;
}

// True when a target lies below the folder `path` (ending in "/").
bool leads_to_retest_target(const RetestState& retest, const std::string& path) {
  auto at = std::lower_bound(
      retest.targets.begin(), retest.targets.end(), path,
      [](const RetestTarget& target, const std::string& text) { return target.path < text; });
  return at != retest.targets.end() && at->path.starts_with(path);
}

// Whether the re-test reads the entry `name` of the folder `path` (a sub-folder's name given
// with its final "/"); the reading pass marks a target it meets.
[[gnu::noinline]] bool retest_wants(RunState& state, const std::string& path,
                                    const std::string& name, bool folder) {
  RetestState& retest = state.retest;
  std::string whole = path + name;
  if (folder) whole.push_back(kPathSeparator);
  if (RetestTarget* target = retest_target(retest, whole)) {
    if (state.walk.reading_pass) target->met = true;
    return true;
  }
  return inside_retest_folder(retest, whole) || (folder && leads_to_retest_target(retest, whole));
}

// The smallest piece a re-test reads on its own: a logical sector.
constexpr std::int64_t kSectorBytes = 512;

enum class Piece { kRead, kFailed, kEnded };

// Reads `length` bytes at `offset` into the read buffer.
Piece read_piece(RunState& state, std::int64_t offset, std::int64_t length) {
  DiskService& disk = state.services.disk;
  try {
    if (!disk.seek(offset)) return Piece::kEnded;
    const std::int64_t got = disk.read(
        std::span<std::byte>(state.read.read_buffer.data(), static_cast<std::size_t>(length)));
    return got == length ? Piece::kRead : Piece::kEnded;
  } catch (const Failure&) {
    return Piece::kFailed;
  }
}

// A re-test reads on past a failing block, as ddrescue does: the failing block sector by sector
// up to its first bad sector, then growing steps (a sector, two, four ...) until a sector reads,
// then back by halves to the sector where the bad range ends; the reading goes on from there.
// Every bad range of the file and the bytes that could be read go into `facts`.
void read_past_failures(RunState& state, std::int64_t block_limit, EntryFacts& facts) {
  const std::int64_t size = state.walk.file_size_bytes;
  std::int64_t position = size - state.read.bytes_left;
  std::int64_t readable = position;
  while (position < size && !state.walk.abort) {
    const std::int64_t length = std::min(block_limit, size - position);
    const Piece piece = read_piece(state, position, length);
    if (piece == Piece::kEnded) break;
    if (piece == Piece::kRead) {
      readable += length;
      position += length;
    } else {
      // The first bad sector of the block.
      const std::int64_t block_end = position + length;
      Piece sector = Piece::kRead;
      while (position < block_end) {
        const std::int64_t part = std::min(kSectorBytes, block_end - position);
        sector = read_piece(state, position, part);
        if (sector != Piece::kRead) break;
        readable += part;
        position += part;
      }
      if (sector == Piece::kEnded) break;
      if (position >= block_end) continue;
      const std::int64_t bad_begin = position;
      std::int64_t last_bad = position;
      std::int64_t good = size;
      for (std::int64_t step = kSectorBytes; last_bad + step < size; step *= 2) {
        const std::int64_t probe = last_bad + step;
        if (read_piece(state, probe, std::min(kSectorBytes, size - probe)) == Piece::kRead) {
          good = probe;
          break;
        }
        last_bad = probe;
      }
      while ((good - last_bad) / kSectorBytes >= 2) {
        const std::int64_t middle = last_bad + (good - last_bad) / kSectorBytes / 2 * kSectorBytes;
        if (read_piece(state, middle, kSectorBytes) == Piece::kRead) {
          good = middle;
        } else {
          last_bad = middle;
        }
      }
      position = std::min(last_bad + kSectorBytes, good);
      if (!facts.bad_ranges.empty() && facts.bad_ranges.back().second == bad_begin) {
        facts.bad_ranges.back().second = position;
      } else {
        facts.bad_ranges.emplace_back(bad_begin, position);
      }
    }
    if (state.services.clock.timer_ms() > state.walk.next_graph_time_ms) grafik(state);
  }
  facts.readable_bytes = readable;
}

bool is_dot_entry(const std::string& name) {
  return name == "." || name == "..";
}

// The texts built for the window and the log are made outside the walk's loop.
[[gnu::noinline]] void print_scan_line(RunState& state, std::string_view folder) {
  state.services.window.print_text("scanne " + visible_text(std::string(folder)) +
                                   state.run.line_break);
}

[[gnu::noinline]] void log_unlistable(RunState& state, const std::string& path, int system_error) {
  add_fehler(state, visible_text(path) + " ist kein lesbares Verzeichnis!", [&] {
    EntryFacts facts = entry_facts(EntryKind::folder, path, 0);
    facts.system_error = system_error;
    return facts;
  }());
}

// Where a cut may fall so that no UTF-8 sequence is split: moved back onto a leading byte.
std::size_t cut_point(const std::string& text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
    --at;
  }
  return at;
}

// A path longer than a text may be, shown by its beginning and its end around "...".
std::string shown_cut(const std::string& path) {
  if (path.size() <= kCutPathBytes) return visible_text(path);
  const std::size_t half = (kCutPathBytes - 3) / 2;
  const std::size_t head = cut_point(path, half);
  const std::size_t tail = cut_point(path, path.size() - half);
  return visible_text(path.substr(0, head)) + "..." + visible_text(path.substr(tail));
}

// A folder whose path passes the text limit is not entered; the walk goes on beside it.
[[gnu::noinline]] void log_path_too_long(RunState& state, const std::string& path) {
  add_fehler(state, shown_cut(path) + " ist kein lesbares Verzeichnis!",
             entry_facts(EntryKind::folder, path, 14));
}

// A file whose path passes the text limit cannot be named in a text, so it is not read: the
// read test's entry with the failure of a text that grew too long, nothing read of it.
[[gnu::noinline]] void log_file_path_too_long(RunState& state, const std::string& path,
                                              const SearchRecord& record) {
  add_fehler(
      state,
      "Fehler '" + err(state, 14) + "' bei Datei " + shown_cut(path + record.name) + ", " +
          punktzahl(state, static_cast<double>(record.size_bytes)) + "/" +
          punktzahl(state, static_cast<double>(record.size_bytes)),
      entry_facts(EntryKind::file, path + record.name, 14, record.size_bytes, record.size_bytes));
}

// An entry the folder lists but whose type and size cannot be read: logged in both passes, in
// the form of a file that could not be read, with nothing read of it.
[[gnu::noinline]] void log_damaged_entry(RunState& state, const std::string& path,
                                         const SearchRecord& record) {
  add_fehler(state,
             "Fehler '" + err(state, record.damaged_error) + "' bei Datei " +
                 visible_text(path + record.name) + ", 0/0",
             entry_facts(EntryKind::file, path + record.name, record.damaged_error, 0, 0));
}

// Lists the folder walk.folder_path (ending in "/"), which the listing of its parent saw as
// `id`: its files are handled while the listing runs, its sub-folders go onto the stack. False
// when it cannot be listed (logged).
bool list_folder(RunState& state, const EntryId& id) {
  WalkState& walk = state.walk;
  DiskService& disk = state.services.disk;
  const std::string& path = walk.folder_path;
  walk.search_pattern.assign(path).append("*.*");
  if (const int result = disk.find_first(walk.search_pattern, kSearchMask, id); result != 0) {
    // A stop request ended the listing: the walk stops as after the abort key, and the folder
    // is no error.
    if (result == kSearchStopped) {
      walk.abort = true;
    } else {
      log_unlistable(state, path, result);
    }
    return false;
  }
  const SearchRecord& record = disk.search_record();
  std::uint32_t entries = 0;
  do {
    if ((record.attribute & kAttrDirectory) == 0) {
      if (state.retest.active && !retest_wants(state, path, record.name, false)) continue;
      ++walk.file_count;
      walk.file_size_bytes = record.size_bytes;
      if (record.damaged_error != 0) {
        log_damaged_entry(state, path, record);
      } else if (walk.file_size_bytes != 0) {
        if (walk.reading_pass) {
          if (path.size() + record.name.size() > kTextLimitBytes) {
            log_file_path_too_long(state, path, record);
          } else {
            walk.current_file.assign(path).append(record.name);
            testread(state);
          }
        } else {
          walk.total_bytes += static_cast<double>(walk.file_size_bytes);
        }
      }
    } else if (!is_dot_entry(record.name)) {
      if (state.retest.active && !retest_wants(state, path, record.name, true)) continue;
      push_folder_name(walk, record);
    }
    if ((++entries & 1023) == 0) note_stop_in_counting_pass(state);
  } while (disk.find_next() == 0 && !walk.abort);
  return true;
}

}  // namespace

void rek_dir(RunState& state, const std::string& path) {
  ProcScope scope(state, Proc::rek_dir);
  WalkState& walk = state.walk;
  prepare_read_buffer(state.read);
  walk.read_buffer_address = state.read.read_buffer.data();
  if (walk.dta_stack.empty()) walk.dta_stack.resize(kDtaStackInitialBytes);
  walk.dta_stack_pointer = 0;
  const std::int64_t now_ms = state.services.clock.timer_ms();
  walk.walk_start_time_ms = now_ms;
  walk.next_graph_time_ms = now_ms + kFirstGraphDelayMs;
  walk.last_graph_time_ms = now_ms;
  if (state.retest.active && walk.reading_pass) {
    if (RetestTarget* target = retest_target(state.retest, path)) target->met = true;
  }
  state.services.disk.walk_begins(walk.reading_pass);
  rek_fsfirst_next(state, path);
  state.services.disk.walk_ended();
  walk.read_buffer_address = nullptr;
  if (walk.dta_stack_pointer != 0) add_fehler(state, "oops! DTA-Stackpointer falsch am Ende");
}

// The folder and its whole subtree, depth first: a folder's files while its listing runs, then
// its sub-folders in listing order, each with its subtree before the next. The levels are frames
// in the walk state instead of calls, so the depth of a tree costs no stack.
void rek_fsfirst_next(RunState& state, const std::string& path) {
  ProcScope scope(state, Proc::rek_fsfirst_next);
  WalkState& walk = state.walk;
  if (walk.abort) return;
  walk.frames.clear();
  const std::size_t start_base = walk.dta_stack_pointer;
  if (path.size() > kTextLimitBytes) {
    log_path_too_long(state, path);
    return;
  }
  walk.folder_path.assign(path);
  if (!list_folder(state, EntryId{})) {
    walk.dta_stack_pointer = start_base;
    return;
  }
  walk.frames.push_back({start_base, start_base, walk.dta_stack_pointer, path.size()});
  while (!walk.frames.empty()) {
    WalkState::Frame& frame = walk.frames.back();
    if (frame.next == frame.end) {
      walk.dta_stack_pointer = frame.base;
      walk.frames.pop_back();
      continue;
    }
    DtaEntryHeader header;
    std::memcpy(&header, walk.dta_stack.data() + frame.next, sizeof header);
    const std::size_t name_at = frame.next + sizeof header;
    frame.next = name_at + header.name_length;
    const std::size_t parent_length = frame.path_length;
    ++walk.folder_count;
    walk.folder_path.resize(parent_length);
    // The stack may move while a sub-folder grows it: the name is taken from it afresh.
    walk.folder_path.append(walk.dta_stack.data() + name_at, header.name_length);
    if (!walk.reading_pass && walk.folder_count % kScanLineEvery == 1) {
      print_scan_line(state, walk.folder_path);
    }
    walk.folder_path.push_back(kPathSeparator);
    note_stop_in_counting_pass(state);
    // After a stop the pending sub-folders are still counted, but none is entered.
    if (walk.abort) continue;
    if (walk.folder_path.size() > kTextLimitBytes) {
      log_path_too_long(state, walk.folder_path);
      continue;
    }
    const std::size_t base = walk.dta_stack_pointer;
    if (!list_folder(state, header.id)) {
      walk.dta_stack_pointer = base;
      continue;
    }
    // `frame` may be gone once the vector grows.
    walk.frames.push_back({base, base, walk.dta_stack_pointer, walk.folder_path.size()});
  }
  walk.dta_stack_pointer = start_base;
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
  Failure failure_seen{0};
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
    failure_seen = failure;
  } catch (const std::bad_alloc&) {
    failure_seen = Failure{-12};
  }
  // The error path: the part that failed is known, the record is cleared for the next failure.
  take_failing_part(state);
  EntryFacts facts = entry_facts(EntryKind::file, walk.current_file, failure_seen.number,
                                 walk.file_size_bytes, read.bytes_left);
  if (state.retest.active && failure_seen.number == -13) {
    // The German entry keeps the figures of the first failing block.
    const std::int64_t bytes_left = read.bytes_left;
    read_past_failures(state, block_limit, facts);
    read.bytes_left = bytes_left;
  }
  disk.close();
  // A file that ended early: the short block began where the blocks read in full ended.
  std::int64_t offset_bytes = failure_seen.offset_bytes;
  if (failure_seen.number == kEndOfFileError) offset_bytes = walk.file_size_bytes - read.bytes_left;
  facts.system_error = failure_seen.system_error;
  facts.offset_bytes = offset_bytes;
  add_fehler(state,
             "Fehler '" + err(state, failure_seen.number) + "' bei Datei " +
                 visible_text(walk.current_file) + ", " +
                 punktzahl(state, static_cast<double>(walk.file_size_bytes)) + "/" +
                 punktzahl(state, static_cast<double>(read.bytes_left)),
             facts);
}

}  // namespace scanwerk
