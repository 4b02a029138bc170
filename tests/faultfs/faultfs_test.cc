// The fault filesystem mounted for real and read with plain POSIX calls: every fault shows
// exactly where its description puts it, and mounting leaves nothing behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "faultfs/description.h"
#include "faultfs/fixture.h"

namespace scanwerk::faultfs {
namespace {

constexpr std::size_t kBlock = 64512;

struct ReadOutcome {
  int open_errno = 0;
  int read_errno = 0;          // errno of the read that failed, 0 when none failed
  std::int64_t delivered = 0;  // bytes delivered before the end or the failure
  bool content_ok = true;      // every delivered byte was the expected one
};

// Reads a file from its start in blocks of 64,512 bytes, the way the read test does, and checks
// every byte against `expected`.
ReadOutcome read_through(const std::string& path,
                         const std::function<std::uint8_t(std::int64_t)>& expected) {
  ReadOutcome r;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.open_errno = errno;
    return r;
  }
  std::vector<char> block(kBlock);
  while (true) {
    ssize_t got = read(fd, block.data(), block.size());
    if (got < 0) {
      r.read_errno = errno;
      break;
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got && r.content_ok; ++i) {
      if (static_cast<std::uint8_t>(block[static_cast<std::size_t>(i)]) !=
          expected(r.delivered + i)) {
        r.content_ok = false;
      }
    }
    r.delivered += got;
  }
  close(fd);
  return r;
}

std::vector<std::string> list(const std::string& path, int* error) {
  std::vector<std::string> names;
  *error = 0;
  DIR* d = opendir(path.c_str());
  if (d == nullptr) {
    *error = errno;
    return names;
  }
  while (true) {
    errno = 0;
    dirent* e = readdir(d);
    if (e == nullptr) {
      *error = errno;
      break;
    }
    names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

const std::string kWeird = "we\\x0aird\\x1b[31m\\xff\\xfe";
const std::string kWeirdRaw = "we\nird\x1b[31m\xff\xfe";

TEST(FaultFs, FilesDeliverWhatTheirDescriptionSays) {
  const std::string name255(255, 'L');
  FaultMount fs(
      "file plain size=200000\n"
      "file exact size=64512\n"
      "file bad size=1000000 eio=300000-300001\n"
      "file bad_first size=5000 eio=0-1\n"
      "file locked size=10 open=EACCES\n"
      "file too_many size=10 open=EMFILE\n"
      "file shrunk size=100000 deliver=50000\n"
      "file longer size=1000 deliver=70000\n"
      "file text content=Hallo\\x0a\n"
      "file bytes size=9 fill=byte:5A\n"
      "file zeros size=70000 fill=zero\n"
      "file " +
      kWeird +
      " size=3 fill=byte:21\n"
      "file " +
      name255 + " size=7\n");
  SKIP_OR_ASSERT_MOUNTED(fs);

  auto pattern = [](std::int64_t o) { return offset_pattern(o); };
  auto constant = [](std::uint8_t b) { return [b](std::int64_t) { return b; }; };
  struct Row {
    std::string name;
    std::int64_t st_size;
    std::function<std::uint8_t(std::int64_t)> content;
    ReadOutcome expected;
  };
  const Row rows[] = {
      {"plain", 200000, pattern, {0, 0, 200000, true}},
      {"exact", 64512, pattern, {0, 0, 64512, true}},
      // Four blocks of 64,512 bytes come before the bad byte; the fifth block fails.
      {"bad", 1000000, pattern, {0, EIO, 4 * 64512, true}},
      {"bad_first", 5000, pattern, {0, EIO, 0, true}},
      {"locked", 10, pattern, {EACCES, 0, 0, true}},
      {"too_many", 10, pattern, {EMFILE, 0, 0, true}},
      // Reports one size, ends earlier: a short read, then the end of the file.
      {"shrunk", 100000, pattern, {0, 0, 50000, true}},
      // Reports 1,000 bytes and delivers 70,000 to whoever reads on.
      {"longer", 1000, pattern, {0, 0, 70000, true}},
      {"text",
       6,
       [](std::int64_t o) { return static_cast<std::uint8_t>("Hallo\n"[o]); },
       {0, 0, 6, true}},
      {"bytes", 9, constant(0x5A), {0, 0, 9, true}},
      {"zeros", 70000, constant(0), {0, 0, 70000, true}},
      {kWeirdRaw, 3, constant(0x21), {0, 0, 3, true}},
      {name255, 7, pattern, {0, 0, 7, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(escape(row.name));
    struct stat st {};
    ASSERT_EQ(lstat(fs.path(row.name).c_str(), &st), 0) << std::strerror(errno);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, row.st_size);
    ReadOutcome got = read_through(fs.path(row.name), row.content);
    EXPECT_EQ(got.open_errno, row.expected.open_errno);
    EXPECT_EQ(got.read_errno, row.expected.read_errno);
    EXPECT_EQ(got.delivered, row.expected.delivered);
    EXPECT_TRUE(got.content_ok);
  }

  // Only requests that touch the bad range fail: reading on behind it works.
  Fd fd(open(fs.path("bad").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  char buf[100];
  EXPECT_EQ(pread(fd.get(), buf, 100, 299900), 100);  // ends just before the bad byte
  EXPECT_EQ(pread(fd.get(), buf, 100, 299901), -1);   // touches it
  EXPECT_EQ(pread(fd.get(), buf, 100, 300001), 100);  // starts just behind it
  EXPECT_EQ(static_cast<std::uint8_t>(buf[0]), offset_pattern(300001));
  fd.reset();

  EXPECT_TRUE(fs.unmount());
}

TEST(FaultFs, FoldersListOrFailAsDescribed) {
  FaultMount fs(
      "dir  locked opendir=EACCES\n"
      "dir  broken readdir=EIO\n"
      "dir  gone opendir=EIO\n"
      "file broken/inside size=1\n"
      "dir  empty\n"
      "gen  many count=100000 prefix=f width=6 size=1\n"
      "gen  dirs count=3000 prefix=d kind=dir\n"
      "gen  bad count=2 prefix=x kind=dir opendir=EACCES\n"
      "gen  bad count=2 prefix=y kind=dir readdir=EIO\n"
      "file a/b/c/deep size=5\n");
  SKIP_OR_ASSERT_MOUNTED(fs);

  struct Row {
    const char* folder;
    int error;            // of opendir or readdir
    std::size_t entries;  // "." and ".." included
  };
  const Row rows[] = {
      {"", 0, 2 + 8},  {"locked", EACCES, 0},   {"gone", EIO, 0},      {"broken", EIO, 0},
      {"empty", 0, 2}, {"many", 0, 2 + 100000}, {"dirs", 0, 2 + 3000}, {"a/b/c", 0, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    int error = 0;
    std::vector<std::string> names = list(fs.path(row.folder), &error);
    EXPECT_EQ(error, row.error) << std::strerror(error);
    EXPECT_EQ(names.size(), row.entries);
  }

  // Generated names are all different, and each of them can be looked up.
  int error = 0;
  std::vector<std::string> names = list(fs.path("many"), &error);
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size());
  EXPECT_EQ(distinct.count("f000000") + distinct.count("f099999"), 2u);
  struct stat st {};
  EXPECT_EQ(lstat(fs.path("many/f054321").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1);
  EXPECT_EQ(lstat(fs.path("many/f100000").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(lstat(fs.path("dirs/d2999").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // Files in an unreadable folder can still be reached by name.
  EXPECT_EQ(lstat(fs.path("broken/inside").c_str(), &st), 0);

  EXPECT_TRUE(fs.unmount());
}

// A folder that lists without end: request after request, its explicit entries first, then the
// generated ones in order, each of them there when looked up.
TEST(FaultFs, EndlessFolderListsOnAndOn) {
  FaultMount fs("file endless/first size=3\ngen endless count=endless prefix=n size=1\n");
  SKIP_OR_ASSERT_MOUNTED(fs);
  DIR* dir = opendir(fs.path("endless").c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> names;
  while (names.size() < 200000) {
    const dirent* entry = readdir(dir);
    ASSERT_NE(entry, nullptr) << "the listing ended after " << names.size() << " entries";
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  EXPECT_EQ(names[0], ".");
  EXPECT_EQ(names[1], "..");
  EXPECT_EQ(names[2], "first");
  for (std::size_t i = 3; i < names.size(); ++i) {
    ASSERT_EQ(names[i], "n" + std::to_string(i - 3));
  }
  struct stat st {};
  EXPECT_EQ(lstat(fs.path("endless/n123456789012").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1);
  EXPECT_TRUE(fs.unmount());
}

TEST(FaultFs, SizeChangesWithTheListingsOfItsFolder) {
  FaultMount fs(
      "file d/grows sizes=1000,5000\n"
      "file d/shrinks sizes=5000,1000,3000\n"
      "file d/broken stat=EIO\n");
  SKIP_OR_ASSERT_MOUNTED(fs);
  struct Row {
    int listings;  // listings of the folder before the lstat
    std::int64_t grows, shrinks;
  };
  const Row rows[] = {
      {0, 1000, 5000}, {1, 1000, 5000}, {2, 5000, 1000}, {3, 5000, 3000}, {4, 5000, 3000}};
  int listed = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.listings);
    for (; listed < row.listings; ++listed) {
      int error = 0;
      list(fs.path("d"), &error);
      ASSERT_EQ(error, 0);
    }
    struct stat st {};
    ASSERT_EQ(lstat(fs.path("d/grows").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, row.grows);
    ASSERT_EQ(lstat(fs.path("d/shrinks").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, row.shrinks);
  }
  // A file opened after the growth delivers its new size in full.
  ReadOutcome r =
      read_through(fs.path("d/grows"), [](std::int64_t o) { return offset_pattern(o); });
  EXPECT_EQ(r.delivered, 5000);
  struct stat st {};
  EXPECT_EQ(lstat(fs.path("d/broken").c_str(), &st), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(fs.unmount());
}

TEST(FaultFs, HugeFileTakesNoSpaceAndReadsAnywhere) {
  FaultMount fs("file huge size=6G+12345\n");
  SKIP_OR_ASSERT_MOUNTED(fs);
  struct stat st {};
  ASSERT_EQ(lstat(fs.path("huge").c_str(), &st), 0);
  const std::int64_t size = (std::int64_t{6} << 30) + 12345;
  EXPECT_EQ(st.st_size, size);
  Fd fd(open(fs.path("huge").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  struct Row {
    std::int64_t offset;
    ssize_t delivered;
  };
  // Around the 2 GiB and 4 GiB marks, where 32-bit sizes break, and at the end.
  const Row rows[] = {{(std::int64_t{1} << 31) - 10, 4096},
                      {(std::int64_t{1} << 32) - 10, 4096},
                      {size - 100, 100},
                      {size, 0}};
  std::vector<char> buf(4096);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.offset);
    ASSERT_EQ(pread(fd.get(), buf.data(), buf.size(), row.offset), row.delivered);
    for (ssize_t i = 0; i < row.delivered; ++i) {
      ASSERT_EQ(static_cast<std::uint8_t>(buf[static_cast<std::size_t>(i)]),
                offset_pattern(row.offset + i));
    }
  }
  fd.reset();
  EXPECT_TRUE(fs.unmount());
}

TEST(FaultFs, TraceRecordsEveryRequest) {
  FaultMount fs("file d/f size=70000 eio=65000-65001\nfile d/x size=1 open=EACCES\n",
                FaultMount::Options{.trace = true});
  SKIP_OR_ASSERT_MOUNTED(fs);
  int error = 0;
  list(fs.path("d"), &error);
  read_through(fs.path("d/f"), [](std::int64_t o) { return offset_pattern(o); });
  read_through(fs.path("d/x"), [](std::int64_t o) { return offset_pattern(o); });
  ASSERT_TRUE(fs.unmount());
  std::string trace = fs.trace();
  for (const char* line : {"opendir /d 0\n", "readdir /d 2\n", "releasedir /d\n", "open /d/f 0\n",
                           "read /d/f 0 64512 64512\n", "read /d/f 64512 64512 -EIO\n",
                           "release /d/f\n", "open /d/x -EACCES\n"}) {
    EXPECT_NE(trace.find(line), std::string::npos) << line << "in:\n" << trace;
  }
}

TEST(FaultFs, RefusedDescriptionFailsInsteadOfSkipping) {
  FaultMount fs("file a size=oops\n");
  EXPECT_TRUE(fs.skip_reason().empty()) << fs.skip_reason();
  EXPECT_FALSE(fs.mounted());
  EXPECT_NE(fs.error().find("line 1"), std::string::npos) << fs.error();
}

TEST(FaultFs, MountLeavesNothingBehindOnAnyPath) {
  int before = open_descriptor_count();
  std::string root;
  {
    FaultMount fs("file f size=10\n");
    SKIP_OR_ASSERT_MOUNTED(fs);
    root = fs.root();
    EXPECT_TRUE(is_mounted(root));
    // A file held open keeps the mount busy: a plain unmount must refuse...
    Fd fd(open(fs.path("f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    EXPECT_FALSE(fs.unmount());
    fd.reset();
    // ...and the destructor still takes it down.
  }
  EXPECT_FALSE(is_mounted(root));
  struct stat st {};
  EXPECT_NE(stat(root.c_str(), &st), 0) << "temporary folder left behind";
  EXPECT_EQ(open_descriptor_count(), before);
}

}  // namespace
}  // namespace scanwerk::faultfs
