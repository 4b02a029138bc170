// The counting pass alone, timed: rek_dir with the reading pass flag false over the POSIX disk,
// as the run makes it before it reads. Prints the wall time in seconds and what was counted.
//   scanwerk_count_pass FOLDER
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
  // As the run holds it: everything below the start folder is opened relative to it.
  state.services.disk.hold_tree(start);
  state.walk.reading_pass = false;
  const auto begin = std::chrono::steady_clock::now();
  rek_dir(state, start);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
  state.services.disk.release_tree();
  std::printf("%.4f s  %lld folders  %lld files  %.0f bytes  %d errors\n", took.count(),
              static_cast<long long>(state.walk.folder_count),
              static_cast<long long>(state.walk.file_count), state.walk.total_bytes,
              static_cast<int>(state.errors.error_count));
  return 0;
}
