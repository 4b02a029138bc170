// The checksum manifest's work on the walk's thread for a tree of small files, apart from the
// reading: the store's look-ups and bookkeeping for each folder, and the hash of a file's bytes.
// The store runs over a database in /dev/shm (made by a first pass), so that the device does not
// count; each iteration is one folder of 20 files, as in compare.sh's small tree.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xxhash.h>
#if defined(__x86_64__)
#include <xxh_x86dispatch.h>
#endif

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/manifest/manifest_store.h"

namespace scanwerk {
namespace {

constexpr int kFolders = 5000;
constexpr int kFilesPerFolder = 20;

struct Tree {
  std::vector<std::string> folders;
  std::vector<std::string> names;
  Tree() {
    char text[32];
    for (int d = 0; d < kFolders; ++d) {
      std::snprintf(text, sizeof text, "d%03d/e%05d/", d / 100, d);
      folders.emplace_back(text);
    }
    for (int f = 0; f < kFilesPerFolder; ++f) {
      std::snprintf(text, sizeof text, "f%04d.dat", f);
      names.emplace_back(text);
    }
  }
};

DiskService::OpenedFile file_of(int folder, int file) {
  DiskService::OpenedFile opened;
  opened.size_bytes = 1024 + (folder * 31 + file * 7) % 64512;
  opened.modified_ns = 1'700'000'000'000'000'000 + folder;
  opened.changed_ns = opened.modified_ns;
  return opened;
}

ContentHash hash_of(int folder, int file) {
  ContentHash hash{};
  hash[0] = std::uint8_t(folder);
  hash[1] = std::uint8_t(folder >> 8);
  hash[2] = std::uint8_t(file);
  return hash;
}

// One folder of the reading pass as ManifestDisk drives the store: its listing's entries (with
// "." and ".." left out), a whole read of each file, the listing's end.
void visit(ManifestStore& store, const Tree& tree, int folder) {
  store.begin_folder(tree.folders[std::size_t(folder)]);
  for (int f = 0; f < kFilesPerFolder; ++f) {
    const std::string& name = tree.names[std::size_t(f)];
    store.listed(name);
    store.read_whole(name, file_of(folder, f), hash_of(folder, f));
  }
  store.end_folder();
}

// The manifest of the whole tree, made once for every benchmark of the process and removed at
// its end.
struct Made {
  std::string path = "/dev/shm/scanwerk-manifest-bench-" + std::to_string(getpid());
  std::string problem;
  Made() {
    remove_all();
    auto first = ManifestStore::open(path, 1000, nullptr, problem);
    if (first == nullptr) return;
    for (int d = 0; d < kFolders; ++d) visit(*first, tree(), d);
    first->finish(true);
  }
  ~Made() { remove_all(); }
  void remove_all() const {
    for (const char* end : {"", "-wal", "-shm"}) std::remove((path + end).c_str());
  }
  static const Tree& tree() {
    static const Tree made;
    return made;
  }
};

// Folders whose records all match, the case of a second run over an unchanged tree.
void BM_StoreUnchangedFolder(benchmark::State& state) {
  static const Made made;
  std::string problem;
  auto store = ManifestStore::open(made.path, 2000, nullptr, problem);
  if (store == nullptr) {
    state.SkipWithError((made.problem + problem).c_str());
    return;
  }
  int folder = 0;
  for (auto _ : state) {
    visit(*store, Made::tree(), folder);
    if (++folder == kFolders) folder = 0;
  }
  store->finish(false);
  state.counters["per_file_ns"] =
      benchmark::Counter(double(state.iterations()) * kFilesPerFolder,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StoreUnchangedFolder)->Unit(benchmark::kMicrosecond);

// A whole run's work of the store over the unchanged tree: the open, every folder, and the end of
// a complete run, which looks for the records of files no longer there.
void BM_StoreUnchangedRun(benchmark::State& state) {
  static const Made made;
  std::int64_t start_s = 2000;
  for (auto _ : state) {
    std::string problem;
    auto store = ManifestStore::open(made.path, ++start_s, nullptr, problem);
    if (store == nullptr) {
      state.SkipWithError((made.problem + problem).c_str());
      return;
    }
    for (int d = 0; d < kFolders; ++d) visit(*store, Made::tree(), d);
    store->finish(true);
  }
  state.counters["per_file_ns"] =
      benchmark::Counter(double(state.iterations()) * kFolders * kFilesPerFolder,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StoreUnchangedRun)->Unit(benchmark::kMillisecond);

// The hash of one file's bytes as ManifestDisk makes it: reset, one update a block, digest.
void BM_HashFile(benchmark::State& state) {
  std::vector<unsigned char> bytes(std::size_t(state.range(0)), 0x5a);
  XXH3_state_t* hash_state = XXH3_createState();
  for (auto _ : state) {
    XXH3_128bits_reset(hash_state);
    XXH3_128bits_update(hash_state, bytes.data(), bytes.size());
    benchmark::DoNotOptimize(XXH3_128bits_digest(hash_state));
  }
  XXH3_freeState(hash_state);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashFile)->Arg(1024)->Arg(33280)->Arg(65536);

}  // namespace
}  // namespace scanwerk

BENCHMARK_MAIN();
