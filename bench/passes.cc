// Both passes of a run, each timed on its own: rek_dir over the POSIX disk as the run makes it,
// first with the reading pass flag false, then true, with a quiet front end (no window to draw).
// Prints "count_s read_s bytes_read total_bytes errors"; compare.sh takes the reading pass's time
// from it, beside the whole program's.
//   scanwerk_passes FOLDER [MANIFEST]
// With MANIFEST, the reading pass also keeps the checksum manifest there (created when missing).
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "pass_run.h"
#include "platform/manifest/manifest_disk.h"
#include "platform/posix/posix_services.h"
#include "walk/walk.h"

int main(int argc, char** argv) {
  using namespace scanwerk;
  const std::optional<std::string> start = bench::start_folder(argc, argv, 1);
  if (!start) return 2;
  std::unique_ptr<DiskService> posix;
  std::unique_ptr<ManifestStore> store;
  std::unique_ptr<ManifestDisk> hashing;
  if (argc == 3) {
    std::string problem;
    store = ManifestStore::open(argv[2], std::time(nullptr), nullptr, problem);
    if (!store) {
      if (store) store->finish(false);
      std::fprintf(stderr, "manifest %s: %s\n", argv[2], problem.c_str());
      return 2;
    }
    posix = make_posix_disk({});
    hashing = std::make_unique<ManifestDisk>(*posix, *store);
  }
  bench::PassRun run(*start, hashing.get());
  RunState& state = run.state();
  using Clock = std::chrono::steady_clock;
  state.walk.reading_pass = false;
  const auto begin = Clock::now();
  rek_dir(state, *start);
  const auto counted = Clock::now();
  state.walk.folder_count = state.walk.file_count = 0;
  state.walk.reading_pass = true;
  rek_dir(state, *start);
  const std::chrono::duration<double> count_s = counted - begin, read_s = Clock::now() - counted;
  // On standard error: the measuring runner sends standard output to /dev/null.
  std::fprintf(stderr, "%.4f %.4f %.0f %.0f %d\n", count_s.count(), read_s.count(),
               state.read.bytes_read, state.walk.total_bytes,
               static_cast<int>(state.errors.error_count));
  return 0;
}
