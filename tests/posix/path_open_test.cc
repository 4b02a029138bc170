// Opening below a held folder: no link in any part of the path, nothing outside the folder, and
// for reading only the regular file the listing saw, which is found without opening anything
// else first (a FIFO or a device node in its place is never opened).
#include "platform/posix/path_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/inode_opens.h"
#include "support/temp_tree.h"

namespace scanwerk {
namespace {

using posix::BeneathRules;
using posix::ListedFile;
using testing::Tree;

// A descriptor closed at the end of a scope.
struct Held {
  int fd;
  ~Held() {
    if (fd >= 0) ::close(fd);
  }
};

const BeneathRules kWays[] = {{.name_by_name = false}, {.name_by_name = true}};

const char* way_name(const BeneathRules& rules) {
  return rules.name_by_name ? "name by name" : "openat2";
}

// Links are not followed anywhere in the path, also where they point inside the folder; ".."
// and absolute paths do not lead out of it.
TEST(PathOpen, BeneathFollowsNoLinkAndNeverLeavesTheFolder) {
  Tree tree;
  tree.file("dir/sub/inner", 5);
  tree.file("dir/file", 3);
  tree.file("outside", 4);
  tree.link("dir/link_to_sub", "sub");
  tree.link("dir/link_to_file", "file");
  tree.link("dir/link_up", "..");
  tree.link("dir/absolute_link", tree.path("dir/sub"));
  const struct {
    const char* relative;
    bool opens;
  } rows[] = {
      {"sub/inner", true},
      {"file", true},
      {"sub//inner", true},
      {"link_to_sub/inner", false},  // a link inside the folder, on the way
      {"link_to_file", false},       // a link as the last name
      {"link_up/outside", false},
      {"absolute_link/inner", false},
      {"../outside", false},
      {"sub/../../outside", false},
      {"", false},
  };
  const Held dir{::open(tree.path("dir").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  ASSERT_GE(dir.fd, 0);
  for (const BeneathRules& rules : kWays) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(way_name(rules)) + ": " + row.relative);
      const Held opened{posix::open_beneath(dir.fd, row.relative, O_RDONLY, rules)};
      EXPECT_EQ(opened.fd >= 0, row.opens) << "errno " << errno;
    }
    const Held absolute{posix::open_beneath(dir.fd, tree.path("outside"), O_RDONLY, rules)};
    EXPECT_LT(absolute.fd, 0);
    EXPECT_EQ(errno, EXDEV);
  }
}

// Only a regular file of the listed identity is opened for reading, and nothing else is opened
// at all: the inodes of the FIFO, the device node, the link and the other file see no open.
// Where /proc is missing the name is opened with O_NONBLOCK and checked after the open (the
// FIFO and the device see that open, which shows that the watch sees opens).
TEST(PathOpen, OnlyTheListedRegularFileIsOpenedForReading) {
  Tree tree;
  tree.file("dir/file", 10);
  tree.file("dir/other", 10);
  tree.fifo("dir/fifo");
  tree.folder("dir/sub");
  tree.link("dir/link", "file");
  const bool device = testing::make_null_device(tree.path("dir/null"));
  struct stat file_info, other_info;
  ASSERT_EQ(::stat(tree.path("dir/file").c_str(), &file_info), 0);
  ASSERT_EQ(::stat(tree.path("dir/other").c_str(), &other_info), 0);
  const auto device_of = static_cast<std::uint64_t>(file_info.st_dev);
  const ListedFile as_listed{device_of, static_cast<std::uint64_t>(file_info.st_ino)};
  const ListedFile inode_not_compared{device_of, 0};
  const ListedFile other_inode{device_of, static_cast<std::uint64_t>(other_info.st_ino)};
  const ListedFile other_device{device_of + 1, static_cast<std::uint64_t>(file_info.st_ino)};
  const struct {
    const char* name;
    const ListedFile* listed;
    bool opens;
  } rows[] = {
      {"file", nullptr, true},
      {"file", &as_listed, true},
      {"file", &inode_not_compared, true},
      {"file", &other_inode, false},
      {"file", &other_device, false},
      {"fifo", nullptr, false},
      {"null", nullptr, false},
      {"link", nullptr, false},
      {"sub", nullptr, false},
      {"missing", nullptr, false},
  };
  const Held dir{::open(tree.path("dir").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  ASSERT_GE(dir.fd, 0);
  const Held descriptors{::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC)};
  for (BeneathRules rules : kWays) {
    for (const int reopen : {0, 1, 2}) {
      // Through /proc/self/fd by its whole path, through it held open, without /proc.
      const bool without_proc = reopen == 2;
      rules.without_proc = without_proc;
      rules.descriptors = reopen == 1 ? descriptors.fd : -1;
      for (const auto& row : rows) {
        if (!device && std::string(row.name) == "null") continue;
        SCOPED_TRACE(std::string(way_name(rules)) + ", reopen " + std::to_string(reopen) + ": " +
                     row.name);
        testing::InodeOpens opens;
        ASSERT_TRUE(opens.watch(tree.path(std::string("dir/") + row.name)) ||
                    std::string(row.name) == "missing");
        struct stat info {};
        const Held opened{posix::open_regular_beneath(dir.fd, row.name, rules, row.listed, info)};
        EXPECT_EQ(opened.fd >= 0, row.opens);
        if (row.opens) {
          EXPECT_EQ(info.st_ino, file_info.st_ino);
          EXPECT_EQ(fcntl(opened.fd, F_GETFL) & (O_NONBLOCK | O_ACCMODE), O_RDONLY)
              << "read-only, and reads wait for the medium";
          char bytes[16];
          EXPECT_EQ(::read(opened.fd, bytes, sizeof bytes), 10);
          EXPECT_EQ(opens.count(), 1);
        } else if (!without_proc || std::string(row.name) == "link") {
          EXPECT_EQ(opens.count(), 0) << "opened, though not the listed regular file";
        } else if (std::string(row.name) != "missing") {
          EXPECT_EQ(opens.count(), 1) << "the way without /proc opens, then checks";
        }
      }
    }
  }
  if (!device) GTEST_SKIP() << "no device node could be made here: the rows of one were left out";
}

// The same for a whole path, as a file outside a held tree is opened.
TEST(PathOpen, ByPathOnlyARegularFileIsOpenedForReading) {
  Tree tree;
  tree.file("file", 10);
  tree.fifo("fifo");
  tree.link("link", "file");
  testing::InodeOpens opens;
  ASSERT_TRUE(opens.watch(tree.path("fifo")));
  struct stat info {};
  for (const char* name : {"fifo", "link", "missing"}) {
    SCOPED_TRACE(name);
    const Held opened{posix::open_regular_path(tree.path(name), info)};
    EXPECT_LT(opened.fd, 0);
  }
  EXPECT_EQ(opens.count(), 0);
  const Held file{posix::open_regular_path(tree.path("file"), info)};
  ASSERT_GE(file.fd, 0);
  EXPECT_EQ(fcntl(file.fd, F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace scanwerk
