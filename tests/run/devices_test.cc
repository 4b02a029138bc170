// A tree over several devices, each read by a reader of its own while the walk is elsewhere (the
// subtree below each mount point walked as a whole): the walk's order, the window, the log and
// the report are byte for byte those of a run in which the walk reads every device itself. With
// the helpers in line, so that both runs are the same each time.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/posix/posix_services.h"
#include "run/los.h"
#include "support/hooked_disk.h"
#include "support/scripted.h"
#include "support/temp_tree.h"

namespace scanwerk {
namespace {

using testing::HookedDisk;
using testing::ScriptedFrontend;
using testing::TempTree;

// A tmpfs mounted on a folder, unmounted on every way out.
struct Mounted {
  std::string at;
  bool done = false;
  explicit Mounted(std::string folder) : at(std::move(folder)) {
    done = mount("scanwerk-test", at.c_str(), "tmpfs", 0, "size=8m") == 0;
  }
  ~Mounted() {
    if (done) umount2(at.c_str(), MNT_DETACH);
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
};

struct RunSeen {
  int exit_status = -1;
  std::string clipboard;
  testing::Journal journal;
  std::vector<std::string> read_ahead_opens;
};

RunSeen run_on(const std::string& folder, bool read_other_devices) {
  auto disk = make_posix_disk(
      {.cross_mounts = true, .in_line_helpers = true, .read_other_devices = read_other_devices});
  ScriptedFrontend fe;
  // The timer moves on by itself, so that graph steps happen during the reads.
  fe.clock.advance_per_call_ms = 7;
  HookedDisk hooked(*disk, fe.clock);
  Services services{hooked, fe.clock, fe.window, fe.desk, fe.registry};
  RunSeen out;
  out.exit_status = program_main({folder}, services, Settings{"wartung@example.org"});
  out.clipboard = fe.desk.clipboard;
  out.journal = fe.journal;
  out.read_ahead_opens = hooked.read_ahead_opens;
  return out;
}

// The root filesystem and two tmpfs mounts below one folder: files of every size around the
// block, an empty one, sub-folders on each device.
TEST(Devices, ATreeOverThreeDevicesRunsAsIfReadOneAfterAnother) {
  TempTree tree;
  tree.file("a.bin", 150'000);
  tree.file("b.bin", 10);
  tree.file("own/c.bin", 64'512);
  tree.folder("m1");
  tree.folder("m2");
  Mounted m1(tree.path("m1"));
  Mounted m2(tree.path("m2"));
  if (!m1.done || !m2.done) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  tree.file("m1/x.bin", 200'000);
  tree.file("m1/sub/y.bin", 70'000);
  tree.file("m1/sub/empty", 0);
  tree.file("m2/z.bin", 2 * 64'512);
  tree.file("m2/w.bin", 1);
  tree.file("m2/deeper/v.bin", 300'000);

  const RunSeen with = run_on(tree.root(), true);
  const RunSeen without = run_on(tree.root(), false);
  EXPECT_EQ(with.exit_status, 0);
  EXPECT_EQ(with.exit_status, without.exit_status);
  EXPECT_EQ(with.clipboard, without.clipboard);
  EXPECT_EQ(with.journal, without.journal);
  EXPECT_NE(with.clipboard.find("9 Dateien, 5 Ordner"), std::string::npos) << with.clipboard;
  // Every file of the tmpfs mounts, down to their deepest folders, was read ahead by its
  // device's reader while the walk was on the root filesystem; none of the root's was.
  std::vector<std::string> read_ahead = with.read_ahead_opens;
  std::sort(read_ahead.begin(), read_ahead.end());
  EXPECT_EQ(read_ahead, (std::vector<std::string>{tree.path("m1/sub/y.bin"), tree.path("m1/x.bin"),
                                                  tree.path("m2/deeper/v.bin"),
                                                  tree.path("m2/w.bin"), tree.path("m2/z.bin")}));
  EXPECT_TRUE(without.read_ahead_opens.empty());
}

}  // namespace
}  // namespace scanwerk
