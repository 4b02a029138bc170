// The run's files beside its German report: the report as standard output has it (--report),
// the run's records as JSON Lines (--json), and a kept copy of both in the history folder.
//
// The JSON Lines: one object per line, UTF-8, each written with one system call as the run goes,
// so a run that is killed leaves every record it made. Record kinds, in this order: "run" (once,
// when the start folder is held), "entry" (each error-log entry as it is counted, in both
// passes), "end" (once, with the exit status). The fields are in the README; kRunLogFormat names
// their version and grows with every change that a reader must know of.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "run/command_line.h"
#include "state/run_state.h"

namespace scanwerk {

inline constexpr int kRunLogFormat = 1;

// How many runs, and how many bytes of them, the history keeps; the oldest go first.
inline constexpr std::size_t kHistoryRuns = 100;
inline constexpr std::uintmax_t kHistoryBytes = std::uintmax_t{200} << 20;

struct RunFilesPlan {
  std::optional<std::string> report_file;  // --report
  std::optional<std::string> json_file;    // --json
  // The history folder ($XDG_STATE_HOME/scanwerk/runs); empty: no history kept.
  std::string history_folder;
  // --retest: the JSON Lines file whose failures this run reads again; empty for a whole run.
  std::string retest_of;
  // Asked at the end: whether the line that says where the history keeps the run goes to
  // standard error (not where that is a desktop session's log); empty: always.
  std::function<bool()> tell_where = [] { return true; };
};

// What a re-test reads again, from the JSON Lines of an earlier run.
struct RetestFile {
  std::string start_folder;  // the earlier run's, ending in "/"
  RetestState retest;        // active; its targets: the reading pass's files and folders
};

// Reads the JSON Lines at `path`. Nothing when it cannot be read, is cut short (no "end"
// record, a line that is no JSON), is of another format, or names an entry outside its start
// folder; `problem` then says so (German, one line).
std::optional<RetestFile> load_retest(const std::string& path, std::string& problem);

// The history folder for the environment's values (unset: nullopt), empty when the history is
// off: $XDG_STATE_HOME (an absolute path), else $HOME/.local/state, then /scanwerk/runs.
std::string history_folder(const std::optional<std::string>& xdg_state_home,
                           const std::optional<std::string>& home);

// The recorder for `plan`. The files the command line names are created now, beside their names
// (a run that cannot keep what was asked for does not start): null and `problem` set (German, one
// line) when one cannot be created.
std::unique_ptr<RunRecorder> make_run_files(const RunFilesPlan& plan, std::string& problem);

// The text of one JSON Lines record for the entry (no line end): for tests of the schema.
std::string entry_record(const RunState& state, std::int64_t number, const std::string& text,
                         const EntryFacts& facts);

// True when the nearest existing folders at or above `a` and `b` lie on one device (false when
// either cannot be looked at): a file at `b` would go onto the medium under test at `a`.
bool on_one_device(const std::string& a, const std::string& b);

// The checksum manifest kept with the history (`history`, the runs folder) for a run on
// `folder`: one per filesystem and folder, $XDG_STATE_HOME/scanwerk/manifests/<filesystem UUID>/
// named by the folder relative to the filesystem's root, so that a medium mounted elsewhere
// finds its manifest. Its folder is made; empty when the filesystem has no UUID (tmpfs, FUSE,
// a network share) or the folder cannot be made. `disks`: where the system names its disks.
std::string manifest_place(const std::string& history, const std::string& folder,
                           const std::string& disks = "/dev/disk");

// A file name's part for a folder: its bytes with anything but letters, digits, "-", "_" and "."
// as "_", at most 64 bytes, "wurzel" for the root.
std::string folder_name_part(const std::string& folder);

}  // namespace scanwerk
