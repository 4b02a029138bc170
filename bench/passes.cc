// Both passes of a run, each timed on its own: rek_dir over the POSIX disk as the run makes it,
// first with the reading pass flag false, then true, with a quiet front end (no window to draw).
// Prints "count_s read_s bytes_read total_bytes errors"; compare.sh takes the reading pass's time
// from it, beside the whole program's.
//   scanwerk_passes FOLDER
#include <chrono>
#include <cstdio>
#include <string>

#include "state/run_state.h"
#include "support/scripted.h"
#include "walk/walk.h"

int main(int argc, char** argv) {
  using namespace scanwerk;
  if (argc != 2) {
    std::fprintf(stderr, "use: %s FOLDER\n", argv[0]);
    return 2;
  }
  std::string start = argv[1];
  if (start.empty() || start.back() != '/') start.push_back('/');
  testing::ScriptedFrontend frontend;
  frontend.window.quiet_drawing = true;
  RunState state{frontend.services()};
  state.run.line_break = "\r\n";
  state.read.read_block_size_bytes = kReadBlockSizeBytes;
  state.read.read_buffer.assign(kReadBufferBytes, std::byte{0});
  state.walk.dta_stack.assign(kDtaStackInitialBytes, 0);
  using Clock = std::chrono::steady_clock;
  // As the run holds it: everything below the start folder is opened relative to it.
  state.services.disk.hold_tree(start);
  state.walk.reading_pass = false;
  const auto begin = Clock::now();
  rek_dir(state, start);
  const auto counted = Clock::now();
  state.walk.folder_count = state.walk.file_count = 0;
  state.walk.reading_pass = true;
  rek_dir(state, start);
  const std::chrono::duration<double> count_s = counted - begin, read_s = Clock::now() - counted;
  state.services.disk.release_tree();
  // On standard error: the measuring runner sends standard output to /dev/null.
  std::fprintf(stderr, "%.4f %.4f %.0f %.0f %d\n", count_s.count(), read_s.count(),
               state.read.bytes_read, state.walk.total_bytes,
               static_cast<int>(state.errors.error_count));
  return 0;
}
