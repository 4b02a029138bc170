// The run state: every program-wide variable, one instance per run, grouped by the room that
// owns it. All numbers start at 0 and all texts empty; the procedures set the rest.
//
// Widths: sizes, counts, rates and times are held in 64 bits, so that files of 2 GiB and more,
// rates of 32,768 KB/s and more and a timer that runs for weeks keep their true values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/services.h"

namespace scanwerk {

// The program's line break inside its texts.
inline constexpr const char* kCrLf = "\r\n";

// Run control: start-up, los, the run report.
struct RunControlState {
  std::string version_text;        // "V11.11.1999"
  std::string line_break;          // CR LF
  std::string start_path;          // the folder to test, ending in "/" after normalising
  std::string message_text;        // the message-box text being built
  std::string maintainer_address;  // the setting the error mail goes to
  bool failure_reported = false;   // the unexpected-error report ran (exit status 2)
};

// Tree walk.
struct WalkState {
  bool reading_pass = false;
  bool abort = false;
  WindowEvent stop_event = WindowEvent::kNone;  // the event that set the abort flag
  double total_bytes = 0;            // sum of the sizes of all non-empty files, counting pass
  std::int64_t folder_count = 0;     // folders entered; the start folder is not counted
  std::int64_t file_count = 0;       // files met, empty ones included
  std::string current_file;          // folder path + entry name of the file handed to testread
  std::int64_t file_size_bytes = 0;  // size of the file now handled, from its directory entry
  // Address of the read buffer's first byte while a walk runs, null when none runs.
  const std::byte* read_buffer_address = nullptr;
  std::int64_t walk_start_time_ms = 0;
  std::int64_t next_graph_time_ms = 0;
  std::int64_t last_graph_time_ms = 0;  // during a graph step: the step interval
  // Stack of the sub-folders still to be entered, packed: per name a header (its length and the
  // identity its listing gave, DtaEntryHeader) and then its bytes, so that memory follows the
  // names and a name of any length stays whole. It grows when full and is never shrunk during a
  // run, so that a warm walk allocates nothing per folder.
  std::vector<char> dta_stack;
  std::size_t dta_stack_pointer = 0;  // offset of the next free byte
  // The walk keeps no call per level, so no depth can overflow the program's stack: one frame per
  // folder of the current path (where its pending names lie on the stack and how long its path
  // is) and one path text that grows and shrinks with the walk. Memory follows the depth.
  struct Frame {
    std::size_t base = 0;         // the folder's first pending name on the stack
    std::size_t next = 0;         // the next of its names to enter
    std::size_t end = 0;          // one past its last name
    std::size_t path_length = 0;  // length of the folder's path, final "/" included
  };
  std::vector<Frame> frames;
  std::string folder_path;
  std::string search_pattern;
};
// The header in front of each name on the DTA stack (copied in and out, never aligned).
struct DtaEntryHeader {
  std::uint32_t name_length = 0;
  EntryId id;
};
inline constexpr std::size_t kDtaStackInitialBytes = 32761;

// Memory that starts on a page boundary: the system copies a block out of the page cache
// several times faster into a page-aligned buffer than into one that a heap allocation
// happened to place a few bytes past a cache line.
template <typename T>
struct PageAligned {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{4096};
  PageAligned() = default;
  template <typename U>
  PageAligned(const PageAligned<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kAlignment); }
  friend bool operator==(const PageAligned&, const PageAligned&) { return true; }
};

// File read test.
struct ReadState {
  std::int64_t bytes_left = 0;
  std::int64_t block_length_bytes = 0;
  std::int64_t read_block_size_bytes = 0;                      // 64,512
  std::vector<std::byte, PageAligned<std::byte>> read_buffer;  // 64,513 bytes, every block
  double bytes_read = 0;
};
inline constexpr std::int64_t kReadBlockSizeBytes = 64512;
inline constexpr std::size_t kReadBufferBytes = 64513;

// Progress display: layout, graph history, rates, status text.
struct DisplayState {
  int line_height = 0;            // 13
  int graph_height = 0;           // 78
  int window_width = 0;           // 400
  int window_height = 0;          // 156
  double bytes_at_last_step = 0;  // during a graph step: the bytes read since the previous one
  std::int64_t elapsed_time_ms = 0;
  std::int64_t progress_position = 0;  // pixels of window_width
  double total_rate_kbs = 0;
  std::int64_t current_rate_kbs = 0;
  std::int64_t highest_current_rate_kbs = 0;
  std::int64_t lowest_current_rate_kbs = 0;
  std::int64_t rate_span_kbs = 0;
  std::int64_t sample_count = 0;               // index of the sample the next step records
  std::vector<std::int64_t> rate_samples;      // kSampleSlots entries
  std::vector<std::int64_t> position_samples;  // kSampleSlots entries
  std::string status_text;
};
inline constexpr std::size_t kSampleSlots = 10001;

// What an error-log entry is about, beside its German text: for the run's records (the JSON
// Lines), which say it in figures a script can act on.
enum class EntryKind {
  file,       // a file that could not be opened or read completely
  folder,     // a folder that could not be listed or entered
  shortfall,  // the bytes that stayed unread at the end
  more,       // any other entry
};
struct EntryFacts {
  EntryKind kind = EntryKind::more;
  std::string path;                // raw bytes as the system has them; empty when none
  std::int64_t size_bytes = -1;    // the file's size from its listing; -1 where none
  std::int64_t bytes_left = -1;    // what stayed unread of it (the German entry's second figure)
  std::int32_t error_number = 0;   // the failure's error number, 0 when none
  int system_error = 0;            // the system's own error number (errno), 0 when none
  std::int64_t offset_bytes = -1;  // where the failing request began, -1 when not known
  // A re-test reads on past a failure: the unreadable ranges of the file ([begin, end) byte
  // offsets) and the bytes that could be read; -1 when it did not read on.
  std::vector<std::pair<std::int64_t, std::int64_t>> bad_ranges;
  std::int64_t readable_bytes = -1;
};

// A re-test: only what an earlier run logged is read again, beneath the same start folder.
struct RetestTarget {
  std::string path;  // a file, or a folder (ending in "/") whose whole subtree is read
  bool met = false;  // the reading pass found it where the earlier run had
};
struct RetestState {
  bool active = false;
  std::vector<RetestTarget> targets;  // sorted by path, each once
};

struct RunState;

// Keeps a run's files beside its German report: told when the start folder is held, of every
// error-log entry as it is counted, of the report text, and of the end. Never fails the run:
// what it cannot write it says on standard error.
class RunRecorder {
 public:
  virtual ~RunRecorder() = default;
  virtual void run_started(const RunState& state) = 0;
  virtual void entry_logged(const RunState& state, std::int64_t number, const std::string& text,
                            const EntryFacts& facts) = 0;
  // The report as the clipboard gets it (lines joined with CR LF).
  virtual void report_made(const std::string& text) = 0;
  virtual void run_ended(const RunState& state, int exit_status) = 0;
  // What the checksum manifest found of one file: `kind` "added", "updated", "changed" or
  // "gone"; the hashes as hexadecimal text (empty where there is none); `verified_s`, when a run
  // last found the recorded content (0: never).
  virtual void manifest_noted(const std::string& kind, const std::string& path,
                              const std::string& old_hash, const std::string& new_hash,
                              std::int64_t verified_s) {
    (void)kind, (void)path, (void)old_hash, (void)new_hash, (void)verified_s;
  }
  // The run's outcome is about to be shown (the result box): the run's figures are final.
  virtual void result_ready(const RunState& state) { (void)state; }
  // The report kept in the history for this run, once it is written; empty when none.
  virtual std::string kept_report() const { return {}; }
};

// Error log and error texts, unexpected-error report.
struct ErrorState {
  std::string error_log;  // numbered entries, each ending in CR LF
  std::int64_t error_count = 0;
  std::int64_t entries_not_kept = 0;  // counted entries past the log's limit
  std::string failure_text;
};

struct RunState {
  explicit RunState(Services services) : services(services) {}

  Services services;
  RunControlState run;
  WalkState walk;
  ReadState read;
  DisplayState display;
  ErrorState errors;

  std::int16_t proc_index = 0;    // index of the program part now running
  std::int16_t failing_part = 0;  // part in which the failure now travelling happened

  RunRecorder* recorder = nullptr;  // the run's files, when any are kept
  RetestState retest;
};

}  // namespace scanwerk
