// The POSIX disk service over real folders and files, where it goes beyond the contract every
// disk keeps (tests/disk/disk_contract_test.cc): links, FIFOs and hidden names in listings and
// opens, large requests read in pieces, paths longer than one system call takes, mounts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/posix/posix_services.h"
#include "support/inode_opens.h"
#include "support/temp_tree.h"

namespace scanwerk {
namespace {

using testing::Tree;

struct Listed {
  std::string name;
  std::uint8_t attribute;
  std::int64_t size;
  friend bool operator==(const Listed&, const Listed&) = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& e) {
  return out << e.name << "/" << int(e.attribute) << "/" << e.size;
}

// The whole listing of a pattern; empty when find_first fails.
std::vector<Listed> list(DiskService& disk, const std::string& pattern,
                         std::uint8_t mask = kSearchMask) {
  std::vector<Listed> out;
  if (disk.find_first(pattern, mask) != 0) return out;
  do {
    const SearchRecord& r = disk.search_record();
    out.push_back({r.name, r.attribute, r.size_bytes});
  } while (disk.find_next() == 0);
  EXPECT_NE(disk.find_next(), 0) << "the end stays the end";
  return out;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PosixDisk, ListingDotsFirstThenTheSystemsOrder) {
  Tree tree;
  for (int i = 0; i < 20; ++i) tree.file("file" + std::to_string(i), i * 100);
  tree.folder("sub");
  tree.file(".hidden", 3);
  tree.link("link", "file5");
  tree.link("folder_link", "sub");
  tree.fifo("pipe");
  auto disk = make_posix_disk();
  const std::vector<Listed> got = list(*disk, tree.root() + "*.*");

  std::vector<Listed> expected = {{".", kAttrDirectory, 0}, {"..", kAttrDirectory, 0}};
  for (const std::string& name : testing::listing(tree.root())) {
    struct stat info;
    ASSERT_EQ(lstat(tree.path(name).c_str(), &info), 0);
    std::uint8_t hidden = name[0] == '.' ? kAttrHidden : 0;
    if (S_ISDIR(info.st_mode)) {
      expected.push_back({name, static_cast<std::uint8_t>(kAttrDirectory | hidden), 0});
    } else if (S_ISREG(info.st_mode)) {
      expected.push_back({name, static_cast<std::uint8_t>(kAttrArchive | hidden), info.st_size});
    } else {
      expected.push_back({name, hidden, 0});  // link, FIFO: a file of size 0
    }
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.size(), 2u + 25u);
}

TEST(PosixDisk, MaskLeavesOutFoldersAndHiddenEntries) {
  Tree tree;
  tree.folder("sub");
  tree.folder(".hidden_sub");
  tree.file("f", 1);
  tree.file(".h", 2);
  auto disk = make_posix_disk();
  EXPECT_EQ(list(*disk, tree.root() + "*.*", kAttrReadOnly),
            (std::vector<Listed>{{"f", kAttrArchive, 1}}));
  EXPECT_EQ(list(*disk, tree.root() + "*.*", kAttrHidden | kAttrReadOnly).size(), 2u);
  // No entry at all: the search finds nothing.
  tree.folder("only_folders/x");
  EXPECT_NE(disk->find_first(tree.path("only_folders/*.*"), kAttrReadOnly), 0);
}

TEST(PosixDisk, FolderExists) {
  Tree tree;
  tree.file("folder/file", 1);
  tree.link("folder_link", "folder");
  tree.link("dangling", "nowhere");
  auto disk = make_posix_disk();
  const struct {
    std::string path;
    bool exists;
  } rows[] = {
      // Folders, files and missing paths: tests/disk/disk_contract_test.cc.
      {tree.path("folder_link"), true},
      {tree.path("dangling"), false},
      {"/", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(disk->folder_exists(row.path), row.exists);
  }
}

// Only regular files are opened; everything else fails with -2 at once (a FIFO does not wait).
TEST(PosixDisk, OpenFailures) {
  Tree tree;
  tree.file("file", 10);
  tree.folder("folder");
  tree.fifo("pipe");
  tree.link("link", "file");
  auto disk = make_posix_disk();
  const std::string rows[] = {tree.path("missing"), tree.path("folder"), tree.path("pipe"),
                              tree.path("link"),    "/dev/null",         ""};
  for (const std::string& path : rows) {
    SCOPED_TRACE(path);
    try {
      disk->open_read(path);
      FAIL() << "opened";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number, -2);
    }
  }
  // The disk is still usable, and closing twice does nothing.
  disk->open_read(tree.path("file"));
  std::vector<std::byte> buffer(10);
  EXPECT_EQ(disk->read(buffer), 10);
  disk->close();
  disk->close();
}

// Entries swapped after the listing for a FIFO, a device node or another file are -2 where the
// program opens them, and neither the program nor the read-ahead (which opens the files after the
// one read) ever opens the FIFO or the device: only what is a regular file of the listed identity
// is opened for reading.
TEST(PosixDisk, SwappedInFifosAndDevicesAreNeverOpened) {
  for (const bool name_by_name : {false, true}) {
    SCOPED_TRACE(name_by_name ? "name by name" : "openat2");
    Tree tree;
    for (int i = 0; i < 8; ++i) tree.file("dir/f" + std::to_string(i), 5000);
    tree.fifo("fifo");
    const bool device = testing::make_null_device(tree.path("null"));
    tree.file("other", 5000);
    testing::InodeOpens opens;
    ASSERT_TRUE(opens.watch(tree.path("fifo")));
    if (device) {
      ASSERT_TRUE(opens.watch(tree.path("null")));
    }

    // The files in the order the folder lists them; three of them are swapped after the
    // listing, before any open.
    const std::vector<std::string> files = testing::listing(tree.path("dir"));
    ASSERT_EQ(files.size(), 8u);
    std::vector<std::string> swapped = {files[1], files[5]};
    if (device) swapped.insert(swapped.begin() + 1, files[3]);

    auto disk = make_posix_disk({.name_by_name = name_by_name});
    ASSERT_EQ(disk->hold_tree(tree.root()).kind, TreeStart::kHeld);
    const std::string folder = tree.path("dir/");
    ASSERT_EQ(disk->find_first(folder + "*.*", kSearchMask), 0);
    const auto exchange = [&](const std::string& a, const std::string& b) {
      ASSERT_EQ(renameat2(AT_FDCWD, tree.path(a).c_str(), AT_FDCWD, tree.path(b).c_str(),
                          RENAME_EXCHANGE),
                0);
    };
    exchange("dir/" + files[1], "fifo");
    if (device) exchange("dir/" + files[3], "null");
    exchange("dir/" + files[5], "other");

    // Read file by file as the read test does: each open hands the next files on to the
    // read-ahead.
    std::vector<std::string> failed;
    std::vector<std::byte> block(5000);
    do {
      const SearchRecord& record = disk->search_record();
      if ((record.attribute & kAttrArchive) == 0) continue;
      try {
        disk->open_read(folder + record.name);
        EXPECT_EQ(disk->read(block), 5000) << record.name;
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.number, -2);
        failed.push_back(record.name);
      }
      disk->close();
    } while (disk->find_next() == 0);
    disk->release_tree();
    EXPECT_EQ(failed, swapped);
    EXPECT_EQ(opens.count(), 0) << "a FIFO or a device was opened";
  }
}

// Pieces of any size come out as the file holds them, across the boundaries of the large
// requests; the end of the file gives fewer bytes, then none.
TEST(PosixDisk, ReadsDeliverTheFileInPieces) {
  Tree tree;
  // Past the point where the reader starts asking for bytes ahead, and past that window.
  const std::size_t size = (41u << 20) + 12345;
  tree.file("f", size);
  const std::string expected = contents(tree.path("f"));
  ASSERT_EQ(expected.size(), size);
  const struct {
    const char* name;
    std::vector<std::size_t> pieces;  // repeated until the end
  } rows[] = {
      {"blocks of 64,512", {64512}},
      {"one byte, then blocks", {1, 64512, 64512}},
      {"exactly the request size", {1u << 20}},
      {"past the request size", {(1u << 20) + 1}},
      {"mixed", {7, 4096, (2u << 20) + 3, 100}},
  };
  auto disk = make_posix_disk();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    disk->open_read(tree.path("f"));
    std::string got;
    std::vector<std::byte> buffer;
    for (std::size_t i = 0;; ++i) {
      buffer.assign(row.pieces[i % row.pieces.size()], std::byte{0});
      const std::int64_t n = disk->read(buffer);
      got.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
      if (n < static_cast<std::int64_t>(buffer.size())) break;
    }
    EXPECT_TRUE(got == expected) << "the bytes differ";
    buffer.assign(10, std::byte{0});
    EXPECT_EQ(disk->read(buffer), 0);
    disk->close();
  }
}

// /proc/self/mem is a regular file whose first bytes (address 0) cannot be read.
TEST(PosixDisk, ReadFailureIs13) {
  auto disk = make_posix_disk();
  try {
    disk->open_read("/proc/self/mem");
  } catch (const Failure&) {
    GTEST_SKIP() << "/proc/self/mem cannot be opened here";
  }
  std::vector<std::byte> buffer(64512);
  try {
    disk->read(buffer);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number, -13);
  }
  disk->close();
}

// A path longer than PATH_MAX is listed, tested and read all the same.
TEST(PosixDisk, PathsLongerThanOneSystemCallTakes) {
  Tree tree;
  const std::string name(200, 'n');
  std::string deep = tree.root();
  int fd = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < 30; ++level) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
    deep += name + "/";
  }
  int file = openat(fd, "data", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(file, "abcdef", 6), 6);
  close(file);
  close(fd);
  ASSERT_GT(deep.size(), 6000u);

  auto disk = make_posix_disk();
  EXPECT_TRUE(disk->folder_exists(deep));
  EXPECT_FALSE(disk->folder_exists(deep + "missing/"));
  EXPECT_EQ(list(*disk, deep + "*.*"),
            (std::vector<Listed>{
                {".", kAttrDirectory, 0}, {"..", kAttrDirectory, 0}, {"data", kAttrArchive, 6}}));
  disk->open_read(deep + "data");
  std::vector<std::byte> buffer(6);
  EXPECT_EQ(disk->read(buffer), 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 6), "abcdef");
  disk->close();
  EXPECT_THROW(disk->open_read(deep + "missing"), Failure);
}

// "/" as the start folder (where a mistyped path is cut back to) lists the mount points of
// /proc, /sys and /dev not as folders of its tree, unless mounts are crossed.
TEST(PosixDisk, MountPointsBelowTheStartAreNotListedUnlessCrossed) {
  for (const bool cross : {false, true}) {
    SCOPED_TRACE(cross ? "crossing" : "one filesystem");
    auto disk = make_posix_disk({.cross_mounts = cross});
    ASSERT_EQ(disk->hold_tree("/").kind, TreeStart::kHeld);
    bool proc_listed = false;
    for (const Listed& entry : list(*disk, "/*.*")) {
      if (entry.name == "proc") proc_listed = true;
    }
    EXPECT_EQ(proc_listed, cross);
    disk->release_tree();
  }
}

TEST(PosixClock, TimerAndLocalDateAndTime) {
  auto clock = make_posix_clock();
  const std::int64_t first = clock->timer_ms();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  EXPECT_NEAR(static_cast<double>(first), now.tv_sec * 1000.0 + now.tv_nsec / 1e6, 1000.0);
  EXPECT_GE(clock->timer_ms(), first);

  // Date and time as the C library gives them; taken again should a second pass between.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const time_t before = time(nullptr);
    const std::string date = clock->date_text();
    const std::string time_of_day = clock->time_text();
    if (time(nullptr) != before) continue;
    tm local{};
    localtime_r(&before, &local);
    char expected_date[16], expected_time[16];
    strftime(expected_date, sizeof expected_date, "%d.%m.%Y", &local);
    strftime(expected_time, sizeof expected_time, "%H:%M:%S", &local);
    EXPECT_EQ(date, expected_date);
    EXPECT_EQ(time_of_day, expected_time);
    return;
  }
  FAIL() << "the second changed on every attempt";
}

}  // namespace
}  // namespace scanwerk
