// What scanwerk_count_pass and scanwerk_passes share: the start folder from the command line and
// a run state over the POSIX disk as the run makes it before its counting pass, with a quiet
// front end (no window to draw) and the start folder held as the run holds it.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "state/run_state.h"
#include "support/scripted.h"

namespace scanwerk::bench {

// The start folder ending in "/", or nothing (after the use line) when the command line is wrong.
// `extra` more arguments may follow the folder.
inline std::optional<std::string> start_folder(int argc, char** argv, int extra = 0) {
  if (argc < 2 || argc > 2 + extra) {
    std::fprintf(stderr, "use: %s FOLDER%s\n", argv[0], extra > 0 ? " [...]" : "");
    return std::nullopt;
  }
  std::string start = argv[1];
  if (start.empty() || start.back() != '/') start.push_back('/');
  return start;
}

class PassRun {
 public:
  explicit PassRun(const std::string& start) : PassRun(start, nullptr) {}
  // With `disk` (a service over a POSIX disk of the caller's) instead of the front end's disk.
  PassRun(const std::string& start, DiskService* disk)
      : state_{disk != nullptr ? with_disk(quiet(frontend_).services(), *disk)
                               : quiet(frontend_).services()} {
    state_.run.line_break = "\r\n";
    state_.read.read_block_size_bytes = kReadBlockSizeBytes;
    state_.read.read_buffer.assign(kReadBufferBytes, std::byte{0});
    state_.walk.dta_stack.assign(kDtaStackInitialBytes, 0);
    // Everything below the start folder is opened relative to it.
    state_.services.disk.hold_tree(start);
  }
  ~PassRun() { state_.services.disk.release_tree(); }
  PassRun(const PassRun&) = delete;
  PassRun& operator=(const PassRun&) = delete;

  RunState& state() { return state_; }

 private:
  static Services with_disk(Services services, DiskService& disk) {
    return Services{disk, services.clock, services.window, services.desk, services.registry};
  }
  static testing::ScriptedFrontend& quiet(testing::ScriptedFrontend& frontend) {
    frontend.window.quiet_drawing = true;
    return frontend;
  }

  testing::ScriptedFrontend frontend_;
  RunState state_;
};

}  // namespace scanwerk::bench
