// The checksum manifest on a tree over two devices, where the files of the device the walk is not
// on are read whole ahead by that device's reader and their bytes never reach the walk's buffer:
// the manifest records the hashes of the files' real bytes all the same, and finds a file whose
// bytes changed behind its time there too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "manifest/run_findings.h"
#include "platform/manifest/manifest_disk.h"
#include "platform/manifest/manifest_store.h"
#include "platform/posix/posix_services.h"
#include "run/los.h"
#include "support/hooked_disk.h"
#include "support/scripted.h"
#include "support/temp_tree.h"

namespace scanwerk {
namespace {

using manifest_testing::change_byte_keep_time;

using testing::ScriptedFrontend;
using testing::TempTree;

struct Seen {
  int status = -1;
  std::vector<std::string> entries;   // the log's "Fehler ..." entries
  std::vector<std::string> findings;  // "kind path", sorted
  std::vector<std::string> read_ahead_opens;
};

Seen run(const std::string& root, const std::string& manifest, std::int64_t start_s,
         bool read_other_devices) {
  Seen seen;
  std::string problem;
  static const char* const kKinds[] = {"added", "unchanged", "updated", "changed", "gone"};
  std::unique_ptr<ManifestStore> store = ManifestStore::open(
      manifest, start_s,
      [&](const ManifestFinding& f) {
        seen.findings.push_back(std::string(kKinds[f.kind]) + " " + f.path);
      },
      problem);
  EXPECT_NE(store, nullptr) << problem;
  if (store == nullptr) return seen;
  auto disk = make_posix_disk(
      {.cross_mounts = true, .in_line_helpers = true, .read_other_devices = read_other_devices});
  ManifestDisk hashing(*disk, *store);
  ScriptedFrontend fe;
  testing::HookedDisk hooked(hashing, fe.clock);
  Services services{hooked, fe.clock, fe.window, fe.desk, fe.registry};
  seen.status = program_main({root}, services, Settings{"wartung@example.org"});
  store->finish(seen.status == 0);
  seen.entries = manifest_testing::report_entries(fe.desk.clipboard);
  std::sort(seen.findings.begin(), seen.findings.end());
  seen.read_ahead_opens = hooked.read_ahead_opens;
  std::sort(seen.read_ahead_opens.begin(), seen.read_ahead_opens.end());
  return seen;
}

TEST(ManifestDevices, HashesTheBytesOfFilesReadOnAnotherDevice) {
  TempTree tree;
  tree.file("a.bin", 100'000);
  tree.folder("m");
  struct Mounted {
    std::string at;
    bool done;
    ~Mounted() {
      if (done) umount2(at.c_str(), MNT_DETACH);
    }
  } m{tree.path("m"), mount("scanwerk-test", tree.path("m").c_str(), "tmpfs", 0, "size=4m") == 0};
  if (!m.done) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  tree.file("m/b.bin", 70'000);
  tree.file("m/c.bin", 3'000);
  TempTree state;
  const std::string manifest = state.path("manifest.sqlite");

  const Seen first = run(tree.root(), manifest, 1000, true);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.findings,
            (std::vector<std::string>{"added a.bin", "added m/b.bin", "added m/c.bin"}));
  EXPECT_EQ(first.read_ahead_opens,
            (std::vector<std::string>{tree.path("m/b.bin"), tree.path("m/c.bin")}));
  // The walk reading every byte itself finds the same hashes.
  const Seen unchanged = run(tree.root(), manifest, 2000, false);
  EXPECT_EQ(unchanged.status, 0);
  EXPECT_TRUE(unchanged.findings.empty()) << ::testing::PrintToString(unchanged.findings);

  change_byte_keep_time(tree.path("m/b.bin"), 65'000);  // in the second block
  for (const bool read_other_devices : {true, false}) {
    SCOPED_TRACE(read_other_devices ? "read by its device's reader" : "read by the walk");
    const Seen changed = run(tree.root(), manifest, 3000 + read_other_devices, read_other_devices);
    EXPECT_EQ(changed.status, 1);
    EXPECT_EQ(changed.entries, (std::vector<std::string>{"Fehler 'Inhalt verändert' bei Datei " +
                                                         tree.path("m/b.bin") + ", 70.000/0"}));
    EXPECT_EQ(changed.findings, (std::vector<std::string>{"changed m/b.bin"}));
    EXPECT_EQ(changed.read_ahead_opens.empty(), !read_other_devices);
  }
}

}  // namespace
}  // namespace scanwerk
