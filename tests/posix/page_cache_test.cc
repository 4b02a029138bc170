// The disk service reads from the medium, not from the page cache: a file read or written just
// before is read from the device again, and leaves the cache once it was tested; with the page
// cache kept (SCANWERK_CACHE=keep) it is read through the cache. Real files on a disk-backed
// filesystem.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/drop_after_read.h"
#include "platform/posix/file_reader.h"
#include "platform/posix/posix_services.h"

namespace scanwerk {
namespace {

constexpr std::size_t kFileBytes = 4u << 20;  // four large requests
constexpr std::size_t kBlockBytes = 64512;

// A fresh folder on a filesystem that keeps its data on a device (not tmpfs), or none.
class DiskFolder {
 public:
  DiskFolder() {
    for (const char* base : {"/var/tmp", "/work/main/build", "/tmp"}) {
      struct statfs fs;
      if (statfs(base, &fs) != 0 || fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC) {
        continue;
      }
      std::string name = std::string(base) + "/scanwerk-cache-XXXXXX";
      if (mkdtemp(name.data()) != nullptr) {
        root_ = name + "/";
        return;
      }
    }
  }
  ~DiskFolder() {
    if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

void write_file(const std::string& path, std::size_t bytes, bool flush) {
  std::vector<char> data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 13 % 251);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, data.data(), bytes), static_cast<ssize_t>(bytes));
  if (flush) {
    ASSERT_EQ(fsync(fd), 0);
  }
  close(fd);
}

// Reads the file with plain reads, so that its pages are in the cache.
void read_through_cache(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1 << 16);
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
  }
}

// The share of the pages of the file's first `limit` bytes (all of it when 0) that are in the
// page cache (mincore on a mapping).
double resident_share(const std::string& path, std::size_t limit = 0) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  fstat(fd, &info);
  std::size_t length = static_cast<std::size_t>(info.st_size);
  if (limit != 0 && limit < length) length = limit;
  void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return -1;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((length + page - 1) / page);
  int result = mincore(map, length, pages.data());
  munmap(map, length);
  if (result != 0) return -1;
  std::size_t resident = 0;
  for (unsigned char p : pages) resident += p & 1;
  return static_cast<double>(resident) / static_cast<double>(pages.size());
}

// Bytes this process has had read from a device so far.
std::int64_t device_read_bytes() {
  std::ifstream in("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (in >> key >> value) {
    if (key == "read_bytes:") return value;
  }
  return -1;
}

// Reads every file of the folder as the read test does: blocks of 64,512 bytes, in listing
// order; returns the bytes delivered and checks them against the written pattern.
std::int64_t test_read_folder(DiskService& disk, const std::string& folder) {
  std::int64_t total = 0;
  std::vector<std::byte> block(kBlockBytes);
  if (disk.find_first(folder + "*.*", kSearchMask) != 0) return -1;
  do {
    const SearchRecord& record = disk.search_record();
    if ((record.attribute & kAttrDirectory) != 0 || record.size_bytes == 0) continue;
    disk.open_read(folder + record.name);
    std::int64_t offset = 0;
    for (std::int64_t got; (got = disk.read(block)) > 0; offset += got) {
      for (std::int64_t i = 0; i < got; i += 4093) {
        if (block[i] != std::byte(static_cast<unsigned char>((offset + i) * 13 % 251))) {
          ADD_FAILURE() << record.name << " differs at " << offset + i;
          disk.close();
          return -1;
        }
      }
    }
    disk.close();
    total += offset;
  } while (disk.find_next() == 0);
  return total;
}

TEST(PageCache, TestedFilesComeFromTheDeviceAndLeaveTheCache) {
  DiskFolder folder;
  if (folder.root().empty()) GTEST_SKIP() << "no disk-backed folder to write to";
  if (device_read_bytes() < 0) GTEST_SKIP() << "/proc/self/io is not available";
  {
    struct statfs fs;
    statfs(folder.root().c_str(), &fs);
    if (fs.f_type == OVERLAYFS_SUPER_MAGIC) GTEST_SKIP() << "overlay filesystem";
  }

  struct Case {
    const char* name;
    bool keep_page_cache;
    bool written_just_now;  // pages still waiting to be written, else read just before
    bool expect_from_device;
    bool expect_resident_after;
    bool old_modification_time = false;  // set back to 2001 after writing, as cp -a does
    // Files small enough to be handed over to the drop after reading: they leave the cache
    // once the walk is over.
    std::size_t file_bytes = kFileBytes;
  };
  const Case cases[] = {
      {"read just before", false, false, true, false},
      {"written just now, not yet on the medium", false, true, true, false},
      // cp -a and rsync -a set the copy's modification time to the original's; only the change
      // time (ctime) tells that its pages may still wait to be written.
      {"written just now with an old modification time", false, true, true, false, true},
      {"keep reads through the cache", true, false, false, true},
      {"small files, dropped by the helper", false, false, true, false, false,
       std::size_t{posix::FileReader::kHandedOverBytes / 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sub = folder.root() + "case/";
    std::system(("rm -rf '" + sub + "'").c_str());
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    // Two files tested, one beside the tree that is not: its cached pages must stay.
    write_file(sub + "a.bin", c.file_bytes, !c.written_just_now);
    write_file(sub + "b.bin", c.file_bytes / 2 + 1, !c.written_just_now);
    if (c.old_modification_time) {
      const timespec old_times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
      for (const char* name : {"a.bin", "b.bin"}) {
        ASSERT_EQ(utimensat(AT_FDCWD, (sub + name).c_str(), old_times, 0), 0);
      }
    }
    const std::string other = folder.root() + "other.bin";
    write_file(other, kFileBytes, true);
    for (const std::string& path : {sub + "a.bin", sub + "b.bin", other}) {
      read_through_cache(path);
      ASSERT_GT(resident_share(path), 0.99) << path << ": the cache keeps nothing here";
    }

    std::unique_ptr<DiskService> disk =
        make_posix_disk(PosixDiskOptions{.keep_page_cache = c.keep_page_cache});
    const std::int64_t device_before = device_read_bytes();
    EXPECT_EQ(test_read_folder(*disk, sub), std::int64_t(c.file_bytes + c.file_bytes / 2 + 1));
    const std::int64_t from_device = device_read_bytes() - device_before;
    if (c.expect_from_device) {
      EXPECT_GE(from_device, std::int64_t(c.file_bytes + c.file_bytes / 2));
    } else {
      EXPECT_LT(from_device, std::int64_t(c.file_bytes / 4));
    }
    disk->walk_ended();
    for (const std::string& path : {sub + "a.bin", sub + "b.bin"}) {
      const double share = resident_share(path);
      if (c.expect_resident_after) {
        EXPECT_GT(share, 0.99) << path;
      } else {
        EXPECT_LT(share, 0.01) << path;
      }
    }
    EXPECT_GT(resident_share(other), 0.99) << "a file outside the tree left the cache";
  }
}

// Files handed over to the drop after reading: at most as many as its bound are taken, and
// every file taken is dropped from the cache and closed once drop_all returns or the dropper is
// gone; after stop_taking none is taken. The files not taken stay the caller's.
TEST(PageCache, FilesHandedOverAreDroppedAndClosed) {
  DiskFolder folder;
  if (folder.root().empty()) GTEST_SKIP() << "no disk-backed folder to write to";
  struct Case {
    const char* name;
    std::size_t bound;
    std::size_t handed;
    bool stop_first;
    bool destroy;  // the dropper goes instead of drop_all
  };
  const Case cases[] = {
      {"fewer than a batch", posix::DropAfterRead::kFiles, 3, false, false},
      {"more than a batch", posix::DropAfterRead::kFiles, posix::DropAfterRead::kBatch + 5, false,
       false},
      {"more than the bound", 4, 6, false, false},
      {"none taken with no room", 0, 2, false, false},
      {"none taken after a stop", posix::DropAfterRead::kFiles, 2, true, false},
      {"the dropper goes", posix::DropAfterRead::kFiles, 5, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dropper = std::make_unique<posix::DropAfterRead>(c.bound);
    if (c.stop_first) dropper->stop_taking();
    std::vector<std::string> paths;
    std::vector<int> taken;
    std::vector<int> kept;
    for (std::size_t i = 0; i < c.handed; ++i) {
      paths.push_back(folder.root() + "f" + std::to_string(i));
      write_file(paths.back(), 20000, true);
      read_through_cache(paths.back());
      ASSERT_GT(resident_share(paths.back()), 0.99) << "the cache keeps nothing here";
      const int fd = open(paths.back().c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      (dropper->hand_over(fd) ? taken : kept).push_back(fd);
    }
    const std::size_t room = c.stop_first ? 0 : std::min(c.bound, c.handed);
    EXPECT_EQ(taken.size(), room);
    if (c.destroy) {
      dropper.reset();
    } else {
      dropper->drop_all();
    }
    for (std::size_t i = 0; i < c.handed; ++i) {
      if (i < taken.size()) {
        EXPECT_EQ(fcntl(taken[i], F_GETFD), -1) << paths[i] << " still open";
        EXPECT_LT(resident_share(paths[i]), 0.01) << paths[i];
      } else {
        EXPECT_GE(fcntl(kept[i - taken.size()], F_GETFD), 0) << paths[i] << " closed";
        EXPECT_GT(resident_share(paths[i]), 0.99) << paths[i] << " dropped";
      }
    }
    for (int fd : kept) close(fd);
  }
}

// A file larger than memory must not fill the cache before it is closed: the pages behind the
// read leave the cache while the file is still being read.
TEST(PageCache, PagesBehindTheReadLeaveTheCacheWhileTheFileIsRead) {
  DiskFolder folder;
  if (folder.root().empty()) GTEST_SKIP() << "no disk-backed folder to write to";
  constexpr std::size_t kBig = 48u << 20;
  constexpr std::size_t kDropEvery = 8u << 20;
  const std::string path = folder.root() + "big.bin";
  write_file(path, kBig, true);
  read_through_cache(path);
  ASSERT_GT(resident_share(path), 0.99) << "the cache keeps nothing here";

  posix::CachePolicy policy;
  policy.drop_behind_bytes = kDropEvery;
  posix::FileReader reader(policy);
  reader.open(path);
  std::vector<std::byte> block(kBlockBytes);
  std::size_t offset = 0;
  while (offset < kBig * 2 / 3) {
    const std::int64_t got = reader.read(block);
    ASSERT_GT(got, 0);
    offset += static_cast<std::size_t>(got);
  }
  // Everything up to the last drop (at most kDropEvery behind the read) has left the cache.
  EXPECT_LT(resident_share(path, offset - kDropEvery - (1u << 20)), 0.01);
  reader.close();
  EXPECT_LT(resident_share(path), 0.01);
}

}  // namespace
}  // namespace scanwerk
