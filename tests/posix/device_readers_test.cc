// The readers of other devices: which device a filesystem's data lies on, and what a file read
// whole ahead leaves for the walk (its outcome), or that it leaves nothing when it could not be
// read whole, so that the walk reads it itself and meets the failure there.
#include "platform/posix/device_readers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <xxhash.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace scanwerk::posix {
namespace {

using testing::TempTree;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ContentDigest digest_of(const std::string& bytes) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.data(), bytes.size()));
  ContentDigest digest;
  std::copy(std::begin(canonical.digest), std::end(canonical.digest), digest.begin());
  return digest;
}

// A partition's filesystem lies on its whole disk; a whole disk, a device sysfs does not name
// and an anonymous device (FUSE, tmpfs) are each their own.
TEST(WholeDevice, APartitionIsItsDisk) {
  TempTree sys;
  sys.file("devices/block/sda/dev", 0);
  sys.file("devices/block/sda/sda2/partition", 0);
  {
    std::ofstream(sys.path("devices/block/sda/dev")) << "8:0\n";
    std::ofstream(sys.path("devices/block/sda/sda2/partition")) << "2\n";
    std::ofstream(sys.path("devices/block/sda/sda2/dev")) << "8:2\n";
  }
  sys.folder("dev/block");
  ASSERT_EQ(symlink("../../devices/block/sda/sda2", sys.path("dev/block/8:2").c_str()), 0);
  ASSERT_EQ(symlink("../../devices/block/sda", sys.path("dev/block/8:0").c_str()), 0);
  struct Row {
    std::uint64_t st_dev;
    std::uint64_t device;
  };
  const Row rows[] = {
      {makedev(8, 2), makedev(8, 0)},    // a partition: its disk
      {makedev(8, 0), makedev(8, 0)},    // the disk itself
      {makedev(8, 16), makedev(8, 16)},  // not named in sysfs
      {makedev(0, 52), makedev(0, 52)},  // anonymous
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(major(row.st_dev)) + ":" + std::to_string(minor(row.st_dev)));
    EXPECT_EQ(whole_device(row.st_dev, sys.root()), row.device);
  }
}

struct Listed {
  int folder = -1;
  struct stat info {};
};

// A file of the tree as a listing saw it: its folder opened, its identity.
Listed listed(const TempTree& tree, const std::string& name) {
  Listed out;
  out.folder = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(fstatat(out.folder, name.c_str(), &out.info, AT_SYMLINK_NOFOLLOW), 0) << name;
  return out;
}

// In line, each file is read when it is handed on: a whole file leaves its fstat, its bytes and
// their hash; one that cannot be read whole leaves nothing.
TEST(DeviceReaders, AFileReadWholeLeavesItsOutcomeAndNothingElseDoes) {
  struct Row {
    const char* what;
    std::size_t bytes;    // the file's bytes on the medium
    std::int64_t listed;  // its size as the listing saw it
    // Done between the listing and the hand-on.
    std::function<void(const TempTree&)> meanwhile;
    bool read_whole;
  };
  const Row rows[] = {
      {"several blocks and a piece", 3 * 64'512 + 17, 3 * 64'512 + 17, nullptr, true},
      {"one byte", 1, 1, nullptr, true},
      // A file longer than its listing: only the listed bytes are read, as the walk reads them.
      {"longer than listed", 70'000, 65'000, nullptr, true},
      {"shorter than listed", 1'000, 2'000, nullptr, false},
      {"another file in its place", 100, 100,
       [](const TempTree& tree) {
         ASSERT_EQ(unlink(tree.path("f").c_str()), 0);
         tree.file("other", 100);
         tree.file("f", 100);
       },
       false},
      {"a link in its place", 100, 100,
       [](const TempTree& tree) {
         ASSERT_EQ(unlink(tree.path("f").c_str()), 0);
         tree.file("target", 100);
         ASSERT_EQ(symlink("target", tree.path("f").c_str()), 0);
       },
       false},
      {"a FIFO in its place", 100, 100,
       [](const TempTree& tree) {
         ASSERT_EQ(unlink(tree.path("f").c_str()), 0);
         ASSERT_EQ(mkfifo(tree.path("f").c_str(), 0600), 0);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempTree tree;
    tree.file("f", row.bytes);
    const std::string bytes = contents(tree.path("f"));
    Listed file = listed(tree, "f");
    if (row.meanwhile) row.meanwhile(tree);
    DeviceReaders readers(CachePolicy{}, BeneathRules{}, nullptr, DeviceReaders::kFolders, true);
    EXPECT_TRUE(
        readers.hand_on(7, 1, 3, "f", row.listed, file.info.st_dev, file.info.st_ino, file.folder));
    close(file.folder);
    DeviceReaders::Outcome outcome;
    EXPECT_FALSE(readers.claim(1, 2, outcome)) << "an entry not handed on";
    ASSERT_EQ(readers.claim(1, 3, outcome), row.read_whole);
    EXPECT_FALSE(readers.claim(1, 3, outcome)) << "an outcome is claimed once";
    if (!row.read_whole) continue;
    EXPECT_EQ(outcome.bytes, row.listed);
    EXPECT_EQ(outcome.digest, digest_of(bytes.substr(0, static_cast<std::size_t>(row.listed))));
    EXPECT_EQ(outcome.info.st_ino, file.info.st_ino);
    EXPECT_EQ(outcome.info.st_size, static_cast<off_t>(row.bytes));
  }
}

// On reader threads: each device's reader reads the files handed on to it, ahead of the walk and
// without it; the walk takes their outcomes; a listing left behind is forgotten.
TEST(DeviceReaders, ThreadsReadAheadAndTheWalkTakesOrForgets) {
  TempTree tree;
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) tree.file("f" + std::to_string(i), 200'000 + i);
  const int folder = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  DeviceReaders readers(CachePolicy{}, BeneathRules{});
  std::vector<struct stat> infos(kFiles);
  const auto hand_on = [&](int i, std::uint64_t listing) {
    const std::string name = "f" + std::to_string(i);
    EXPECT_TRUE(readers.hand_on(100 + listing % 2, listing, i, name, infos[i].st_size,
                                infos[i].st_dev, infos[i].st_ino, folder));
  };
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(fstatat(folder, ("f" + std::to_string(i)).c_str(), &infos[i], 0), 0);
    // Two listings, on two devices.
    hand_on(i, i < kFiles / 2 ? 1 : 2);
  }
  for (int waited = 0; readers.outcomes_ready() < kFiles && waited < 1000; ++waited) usleep(10'000);
  ASSERT_EQ(readers.outcomes_ready(), std::size_t{kFiles}) << "read ahead without the walk";
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    DeviceReaders::Outcome outcome;
    ASSERT_TRUE(readers.claim(i < kFiles / 2 ? 1 : 2, i, outcome));
    EXPECT_EQ(outcome.bytes, infos[i].st_size);
    EXPECT_EQ(outcome.digest, digest_of(contents(tree.path("f" + std::to_string(i)))));
  }
  // Handed on again; the walk then reads a listing after both: what was handed on is gone.
  for (int i = 0; i < kFiles; ++i) hand_on(i, i < kFiles / 2 ? 3 : 4);
  close(folder);
  readers.new_listing(5, true);
  DeviceReaders::Outcome outcome;
  for (int i = 0; i < kFiles; ++i) EXPECT_FALSE(readers.claim(i < kFiles / 2 ? 3 : 4, i, outcome));
  EXPECT_EQ(readers.outcomes_ready(), 0u);
}

// A subtree walked whole by its device's reader, on its thread: every file down to the deepest
// folder is read whole and found by its identity, once; a link is not followed.
TEST(DeviceReaders, ASubtreeWalkedWholeLeavesEveryFilesOutcome) {
  TempTree tree;
  const std::vector<std::string> files = {"disk/a", "disk/b/c", "disk/b/d/e", "disk/f/g"};
  for (std::size_t i = 0; i < files.size(); ++i) tree.file(files[i], 70'000 * (i + 1));
  ASSERT_EQ(symlink(tree.path("disk/a").c_str(), tree.path("disk/link").c_str()), 0);
  const int folder = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  DeviceReaders readers(CachePolicy{}, BeneathRules{.cross_mounts = true});
  ASSERT_TRUE(readers.start_walk(9, folder, "disk", tree.path("disk/")));
  EXPECT_FALSE(readers.start_walk(9, folder, "disk", tree.path("disk/"))) << "one walk a device";
  close(folder);
  for (int waited = 0; readers.outcomes_ready() < files.size() && waited < 1000; ++waited) {
    usleep(10'000);
  }
  EXPECT_EQ(readers.outcomes_ready(), files.size());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    struct stat info {};
    ASSERT_EQ(stat(tree.path(file).c_str(), &info), 0);
    DeviceReaders::Outcome outcome;
    ASSERT_TRUE(readers.claim_walked(info.st_dev, info.st_ino, outcome));
    EXPECT_EQ(outcome.bytes, info.st_size);
    EXPECT_EQ(outcome.digest, digest_of(contents(tree.path(file))));
    EXPECT_FALSE(readers.claim_walked(info.st_dev, info.st_ino, outcome));
  }
  EXPECT_EQ(readers.outcomes_ready(), 0u);
  EXPECT_TRUE(readers.walking(9));
  readers.new_listing(0, false);
  EXPECT_FALSE(readers.walking(9)) << "forgotten with everything else";
}

}  // namespace
}  // namespace scanwerk::posix
