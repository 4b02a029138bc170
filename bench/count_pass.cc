// The counting pass alone, timed: rek_dir with the reading pass flag false over the POSIX disk,
// as the run makes it before it reads. Prints the wall time in seconds and what was counted.
//   scanwerk_count_pass FOLDER
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "pass_run.h"
#include "walk/walk.h"

int main(int argc, char** argv) {
  using namespace scanwerk;
  const std::optional<std::string> start = bench::start_folder(argc, argv);
  if (!start) return 2;
  bench::PassRun run(*start);
  RunState& state = run.state();
  state.walk.reading_pass = false;
  const auto begin = std::chrono::steady_clock::now();
  rek_dir(state, *start);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
  std::printf("%.4f s  %lld folders  %lld files  %.0f bytes  %d errors\n", took.count(),
              static_cast<long long>(state.walk.folder_count),
              static_cast<long long>(state.walk.file_count), state.walk.total_bytes,
              static_cast<int>(state.errors.error_count));
  return 0;
}
