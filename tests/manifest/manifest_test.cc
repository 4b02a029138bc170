// The checksum manifest: whole runs of program_main on real trees with a real SQLite manifest
// find exactly the file whose bytes changed behind an unchanged size and modification time; the
// manifest survives a killed run and refuses files it cannot use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "faultfs/fixture.h"
#include "manifest/manifest_file.h"
#include "manifest/run_findings.h"
#include "platform/manifest/manifest_disk.h"
#include "platform/manifest/manifest_store.h"
#include "run/los.h"
#include "support/hooked_disk.h"
#include "support/scripted.h"
#include "support/temp_tree.h"

namespace scanwerk {
namespace {

using manifest_testing::change_byte_keep_time;

using testing::HookedDisk;
using testing::ScriptedFrontend;
using testing::TempTree;

struct Seen {
  std::vector<std::string> lines;             // "kind path"
  std::map<std::string, std::int64_t> times;  // "kind path": when its record was verified
  void operator()(const ManifestFinding& finding) {
    static const char* const kKinds[] = {"added", "unchanged", "updated", "changed", "gone"};
    const std::string line = std::string(kKinds[finding.kind]) + " " + finding.path;
    lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    times[line] = finding.verified_s;
  }
};

// One whole run over `tree` with the manifest at `manifest`: the exit status, the error log of
// the clipboard text (its entries), and what the manifest found.
struct RunResult {
  int status = -1;
  std::vector<std::string> entries;
  std::vector<std::string> findings;
  std::map<std::string, std::int64_t> verified;  // by finding, as Seen::times
};

// `before_listing`, when given, is called before each listing with its pattern and 1 in the
// counting pass, 2 in the reading pass.
RunResult run_with_manifest_at(
    const std::string& root, const std::string& manifest, std::int64_t start_s,
    std::size_t folder_records = ManifestStore::kFolderRecords,
    std::function<void(const std::string& pattern, int call)> before_listing = nullptr) {
  RunResult result;
  Seen seen;
  std::string problem;
  std::unique_ptr<ManifestStore> store = ManifestStore::open(
      manifest, start_s, [&](const ManifestFinding& f) { seen(f); }, problem, folder_records);
  EXPECT_NE(store, nullptr) << problem;
  if (store == nullptr) return result;
  ScriptedFrontend fe;
  HookedDisk hooked(*fe.disk, fe.clock);
  hooked.before_find_first = std::move(before_listing);
  ManifestDisk disk(hooked, *store);
  Services services{disk, fe.clock, fe.window, fe.desk, fe.registry};
  result.status = program_main({root}, services, Settings{"wartung@example.org"});
  store->finish(result.status == 0);
  result.entries = manifest_testing::report_entries(fe.desk.clipboard);
  result.findings = seen.lines;
  result.verified = seen.times;
  return result;
}

RunResult run_with_manifest(const TempTree& tree, const std::string& manifest, std::int64_t start_s,
                            std::size_t folder_records) {
  return run_with_manifest_at(tree.root(), manifest, start_s, folder_records);
}

// The hash of a file's bytes as the manifest keeps it, in hexadecimal.
std::string hash_of_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.data(), bytes.size()));
  ContentHash hash;
  std::copy(std::begin(canonical.digest), std::end(canonical.digest), hash.begin());
  return hash_text(hash);
}

// Each row holds the folders' records otherwise: all in memory, or (a folder larger than the
// bound) looked up a file at a time. big.bin is hashed over many blocks: its record holds the
// hash of its bytes.
TEST(Manifest, FindsExactlyTheFileChangedBehindItsTime) {
  for (const std::size_t folder_records : {ManifestStore::kFolderRecords, std::size_t{1}}) {
    SCOPED_TRACE(folder_records);
    TempTree tree;
    tree.file("a.txt", 3000);
    tree.file("b.txt", 70000);
    tree.file("sub/c.txt", 3000);
    tree.file("sub/big.bin", 3000000);
    TempTree state;
    const std::string manifest = state.path("manifest.sqlite");

    RunResult first = run_with_manifest(tree, manifest, 1000, folder_records);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.findings, (std::vector<std::string>{"added a.txt", "added b.txt",
                                                        "added sub/big.bin", "added sub/c.txt"}));
    for (const char* name : {"b.txt", "big.bin"}) {
      SCOPED_TRACE(name);
      const std::string query =
          std::string("SELECT lower(hex(hash)) FROM files WHERE name = CAST('") + name +
          "' AS BLOB)";
      EXPECT_EQ(manifest_testing::query_text(manifest, query.c_str()),
                hash_of_file(tree.path(std::string(name) == "b.txt" ? "b.txt" : "sub/big.bin")));
    }

    change_byte_keep_time(tree.path("b.txt"), 65000);  // in the second block
    std::ifstream big(tree.path("sub/big.bin"), std::ios::binary);
    big.seekg(2999990);
    const char big_byte = static_cast<char>(big.get());
    big.close();
    change_byte_keep_time(tree.path("sub/big.bin"), 2999990, big_byte == '#' ? '+' : '#');
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);  // the record keeps the content the file was given: found each time
      RunResult changed = run_with_manifest(tree, manifest, 2000 + run, folder_records);
      EXPECT_EQ(changed.status, 1);
      EXPECT_EQ(changed.entries,
                (std::vector<std::string>{
                    "Fehler 'Inhalt verändert' bei Datei " + tree.path("b.txt") + ", 70.000/0",
                    "Fehler 'Inhalt verändert' bei Datei " + tree.path("sub/big.bin") +
                        ", 3.000.000/0"}));
      EXPECT_EQ(changed.findings,
                (std::vector<std::string>{"changed b.txt", "changed sub/big.bin"}));
      EXPECT_EQ(changed.verified["changed b.txt"], 1000);  // the run that recorded it
    }
    change_byte_keep_time(tree.path("sub/big.bin"), 2999990, big_byte);  // as it was recorded

    // Written anew with a new time: recorded silently. Renamed: gone, and a new file.
    change_byte_keep_time(tree.path("b.txt"), 10);
    std::ofstream(tree.path("sub/c.txt"), std::ios::app) << "more";
    ASSERT_EQ(std::rename(tree.path("a.txt").c_str(), tree.path("a2.txt").c_str()), 0);
    struct stat info;
    ASSERT_EQ(stat(tree.path("b.txt").c_str(), &info), 0);
    const struct timespec later[2] = {{info.st_mtim.tv_sec + 5, 0}, {info.st_mtim.tv_sec + 5, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tree.path("b.txt").c_str(), later, 0), 0);
    RunResult moved = run_with_manifest(tree, manifest, 3000, folder_records);
    EXPECT_EQ(moved.status, 0);
    EXPECT_TRUE(moved.entries.empty());
    EXPECT_EQ(moved.findings, (std::vector<std::string>{"added a2.txt", "gone a.txt",
                                                        "updated b.txt", "updated sub/c.txt"}));
    EXPECT_EQ(moved.verified, (std::map<std::string, std::int64_t>{{"added a2.txt", 0},
                                                                   {"gone a.txt", 1000},
                                                                   {"updated b.txt", 1000},
                                                                   {"updated sub/c.txt", 1000}}));

    RunResult again = run_with_manifest(tree, manifest, 4000, folder_records);
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(again.findings.empty());
  }
}

// The records of a folder no longer there are gone after a complete run, beside files added
// elsewhere in the same run, whether the folder's records were held or looked up one by one; so
// is the record of a file that became a folder of its name.
TEST(Manifest, AFolderNoLongerThereIsGoneBesideAFileAdded) {
  for (const std::size_t folder_records : {ManifestStore::kFolderRecords, std::size_t{1}}) {
    SCOPED_TRACE(folder_records);
    TempTree tree;
    tree.file("a.txt", 3000);
    tree.file("sub/c.txt", 3000);
    tree.file("sub/deeper/e.txt", 5000);
    TempTree state;
    const std::string manifest = state.path("manifest.sqlite");
    EXPECT_EQ(run_with_manifest(tree, manifest, 1000, folder_records).findings.size(), 3u);

    std::filesystem::remove_all(tree.path("sub"));
    tree.file("d.txt", 100);
    std::filesystem::remove(tree.path("a.txt"));
    tree.file("a.txt/f", 10);
    RunResult moved = run_with_manifest(tree, manifest, 2000, folder_records);
    EXPECT_EQ(moved.status, 0);
    EXPECT_EQ(moved.findings,
              (std::vector<std::string>{"added a.txt/f", "added d.txt", "gone a.txt",
                                        "gone sub/c.txt", "gone sub/deeper/e.txt"}));
    EXPECT_TRUE(run_with_manifest(tree, manifest, 3000, folder_records).findings.empty());
  }
}

// A folder listed twice in one run counts its records once: the records of a folder the run
// did not list are still gone.
TEST(Manifest, AFolderListedTwiceHidesNoFolderGone) {
  TempTree state;
  const std::string path = state.path("twice.sqlite");
  const auto run = [&](std::int64_t start_s, const std::vector<std::string>& folders) {
    Seen seen;
    std::string problem;
    auto store = ManifestStore::open(
        path, start_s, [&](const ManifestFinding& f) { seen(f); }, problem);
    EXPECT_NE(store, nullptr) << problem;
    if (store == nullptr) return seen.lines;
    for (const std::string& folder : folders) {
      store->begin_folder(folder);
      store->listed("f");
      store->read_whole("f", {1, 2, 3}, ContentHash{});
      store->end_folder();
    }
    store->finish(true);
    return seen.lines;
  };
  EXPECT_EQ(run(1000, {"a/", "b/"}), (std::vector<std::string>{"added a/f", "added b/f"}));
  EXPECT_EQ(run(2000, {"a/", "a/"}), (std::vector<std::string>{"gone b/f"}));
}

// Only the reading pass's listings count: a file that the counting pass missed (renamed away
// while it listed the folder, a file of its size in its place) but that the reading pass reads
// as it was keeps its record and is no gone file.
TEST(Manifest, TheCountingPassListsNothingForTheManifest) {
  TempTree tree;
  tree.file("a.txt", 3000);
  tree.file("b.txt", 4000);
  TempTree state;
  const std::string manifest = state.path("manifest.sqlite");
  ASSERT_EQ(run_with_manifest(tree, manifest, 1000, ManifestStore::kFolderRecords).status, 0);

  const std::string a = tree.path("a.txt"), stand_in = tree.path("c.txt");
  RunResult swapped =
      run_with_manifest_at(tree.root(), manifest, 2000, ManifestStore::kFolderRecords,
                           [&](const std::string& pattern, int call) {
                             if (pattern != tree.root() + "/*.*") return;
                             if (call == 1) {
                               ASSERT_EQ(std::rename(a.c_str(), stand_in.c_str()), 0);
                             }
                             if (call == 2) {
                               ASSERT_EQ(std::rename(stand_in.c_str(), a.c_str()), 0);
                             }
                           });
  EXPECT_EQ(swapped.status, 0);
  EXPECT_TRUE(swapped.entries.empty());
  EXPECT_TRUE(swapped.findings.empty());
  EXPECT_TRUE(
      run_with_manifest(tree, manifest, 3000, ManifestStore::kFolderRecords).findings.empty());
}

// A file whose read fails keeps its record: the bytes before the failure are not recorded, and
// a failed run reports nothing as gone. The fault filesystem gives the same file (same size,
// time and content) at every mount, once with a bad spot.
TEST(ManifestFaults, AFileThatFailsKeepsItsRecordAndNothingIsGone) {
  TempTree state;
  const std::string manifest = state.path("m.sqlite");
  const std::string sound = "file a.bin size=3000\nfile b.bin size=200000\n";
  const std::string bad = "file a.bin size=3000\nfile b.bin size=200000 eio=100000-100001\n";
  const std::string without_a = "file b.bin size=200000\n";
  struct Step {
    const char* name;
    std::string description;
    int status;
    std::vector<std::string> findings;
  };
  const Step steps[] = {
      {"first run", sound, 0, {"added a.bin", "added b.bin"}},
      {"b fails in its second half", bad, 1, {}},
      {"b reads again: its first record holds", sound, 0, {}},
      {"a gone in a run with errors: kept", "file b.bin size=200000 eio=0-1\n", 1, {}},
      {"a gone in a complete run", without_a, 0, {"gone a.bin"}},
  };
  std::int64_t start_s = 1000;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    faultfs::FaultMount fs(step.description);
    SKIP_OR_ASSERT_MOUNTED(fs);
    RunResult result = run_with_manifest_at(fs.root(), manifest, start_s++);
    EXPECT_EQ(result.status, step.status);
    EXPECT_EQ(result.findings, step.findings);
    EXPECT_TRUE(fs.unmount());
  }
}

// Files the manifest cannot be kept in: one clear reason each, no manifest.
TEST(Manifest, RefusesWhatItCannotUse) {
  TempTree state;
  std::ofstream(state.path("text.sqlite")) << "Dies ist keine Datenbank, sondern ein Text.\n";
  // A real manifest of several pages, cut in half.
  {
    std::string problem;
    auto store = ManifestStore::open(state.path("cut.sqlite"), 1, nullptr, problem);
    ASSERT_NE(store, nullptr) << problem;
    store->begin_folder("");
    for (int i = 0; i < 3000; ++i) {
      store->read_whole("file" + std::to_string(i), {1, 2, 3}, ContentHash{});
    }
    store->finish(true);
  }
  ASSERT_EQ(truncate(state.path("cut.sqlite").c_str(), 8192), 0);
  unlink(state.path("cut.sqlite-wal").c_str());
  unlink(state.path("cut.sqlite-shm").c_str());
  state.folder("no-folder-here");
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"not SQLite", state.path("text.sqlite")},
      {"a manifest cut short", state.path("cut.sqlite")},
      {"a folder where the file should be", state.path("no-folder-here")},
      {"below a file", state.path("text.sqlite") + "/m.sqlite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string problem;
    std::unique_ptr<ManifestStore> store = ManifestStore::open(c.path, 1, nullptr, problem);
    if (store != nullptr) {
      // SQLite opens a cut file lazily: its first look-up finds the damage.
      store->begin_folder("");
      store->read_whole("file10", {1, 2, 3}, ContentHash{});
      store->read_whole("file2999", {1, 2, 3}, ContentHash{});
      EXPECT_FALSE(store->usable());
      problem = store->problem();
    }
    EXPECT_FALSE(problem.empty());
  }
}

// A folder that cannot be written to: a read-only mount, which stops root too.
TEST(Manifest, RefusesAReadOnlyFolder) {
  TempTree state;
  state.folder("ro");
  if (mount("scanwerk-ro", state.path("ro").c_str(), "tmpfs", MS_RDONLY, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount a read-only filesystem here";
  }
  std::string problem;
  EXPECT_EQ(ManifestStore::open(state.path("ro/m.sqlite"), 1, nullptr, problem), nullptr);
  EXPECT_FALSE(problem.empty());
  umount(state.path("ro").c_str());
}

// A run killed in the middle (SIGKILL, no finish) leaves a manifest that opens and holds every
// batch committed before.
TEST(Manifest, AKilledRunKeepsItsCommittedBatches) {
  TempTree state;
  const std::string path = state.path("killed.sqlite");
  const int files = 2 * ManifestStore::kBatchWrites + 17;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string problem;
    auto store = ManifestStore::open(path, 1, nullptr, problem);
    if (store == nullptr) _exit(3);
    store->begin_folder("");
    for (int i = 0; i < files; ++i) {
      store->read_whole("f" + std::to_string(i), {1, 2, 3}, ContentHash{});
    }
    raise(SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(manifest_testing::row_count(path), 2 * ManifestStore::kBatchWrites);
  EXPECT_EQ(manifest_testing::integrity(path), "ok");
}

}  // namespace
}  // namespace scanwerk
