// The disk service: directory search over whole listings, one file read at a time, the path
// test.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "platform/failure.h"
#include "platform/posix/file_reader.h"
#include "platform/posix/path_open.h"
#include "platform/posix/posix_services.h"
#include "platform/posix/read_ahead.h"

namespace scanwerk {

namespace {

// The result of find-first and find-next when the listing has no further entry.
constexpr int kNoMoreEntries = 18;
constexpr std::size_t kDirentBufferBytes = 64 * 1024;
// FUSE: every open reaches the filesystem's daemon, and a mount that bypasses the page cache
// (direct I/O) would have the read-ahead fill a cache that its reads never look at.
constexpr long kFuseMagic = 0x65735546;

// One entry of a listing; its name lives in the listing's name pool.
struct ListedEntry {
  std::size_t name_offset;
  std::size_t name_length;
  std::uint8_t attribute;
  std::int64_t size_bytes;
  bool damaged;
};

class PosixDisk final : public DiskService {
 public:
  PosixDisk(posix::CachePolicy policy, PosixDiskOptions options)
      : options_(options), dirent_buffer_(kDirentBufferBytes), reader_(policy), ahead_(policy) {}

  int find_first(const std::string& pattern, std::uint8_t attribute_mask,
                 const EntryId& listed_as) override {
    entries_.clear();
    names_.clear();
    position_ = 0;
    next_to_hand_on_ = 0;
    handed_on_.clear();
    handed_on_bytes_ = 0;
    record_.attribute = 0;
    record_.size_bytes = 0;
    record_.name.clear();
    folder_.assign(pattern);
    if (folder_.size() >= 3 && folder_.compare(folder_.size() - 3, 3, "*.*") == 0) {
      folder_.resize(folder_.size() - 3);
    }
    if (folder_.empty()) folder_ = "./";
    ahead_.new_listing(folder_);
    int result = read_listing(attribute_mask);
    if (result != 0) {
      entries_.clear();
      return result;
    }
    return deliver();
  }

  int find_next() override {
    if (position_ >= entries_.size()) return kNoMoreEntries;
    return deliver();
  }

  const SearchRecord& search_record() const override { return record_; }

  bool folder_exists(const std::string& path) override {
    int fd = posix::open_path(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    close_fd(fd);
    return true;
  }

  bool program_file(const std::string& path) override {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
  }

  void open_read(const std::string& path) override {
    try {
      int ready_fd = -1;
      std::size_t index = 0;
      if (reading_ahead_ && is_listed_entry(path, index)) {
        hand_on_after(index);
        ready_fd = ahead_.claim(index);
      }
      reader_.open(path, ready_fd);
    } catch (const std::bad_alloc&) {
      raise_failure(-12);
    }
  }

  std::int64_t read(std::span<std::byte> dest) override { return reader_.read(dest); }

  void close() override { reader_.close(); }

 private:
  static void close_fd(int fd) {
    int saved = errno;
    ::close(fd);
    errno = saved;
  }

  // True when `path` names the entry last delivered by the running listing; `index` is its place.
  bool is_listed_entry(const std::string& path, std::size_t& index) const {
    if (position_ == 0 || position_ > entries_.size()) return false;
    const ListedEntry& entry = entries_[position_ - 1];
    if (path.size() != folder_.size() + entry.name_length) return false;
    if (path.compare(0, folder_.size(), folder_) != 0) return false;
    if (path.compare(folder_.size(), entry.name_length, names_, entry.name_offset,
                     entry.name_length) != 0) {
      return false;
    }
    index = position_ - 1;
    return true;
  }

  // Hands the files after entry `index` on to the read-ahead, as far as its bounds allow: the
  // files the read test will open next, in listing order (regular files that are not empty).
  void hand_on_after(std::size_t index) {
    while (!handed_on_.empty() && handed_on_.front().first <= index) {
      handed_on_bytes_ -= handed_on_.front().second;
      handed_on_.pop_front();
    }
    next_to_hand_on_ = std::max(next_to_hand_on_, index + 1);
    while (next_to_hand_on_ < entries_.size() &&
           handed_on_.size() < posix::ReadAhead::kAheadFiles &&
           handed_on_bytes_ < posix::ReadAhead::kAheadBytes) {
      const std::size_t at = next_to_hand_on_++;
      const ListedEntry& entry = entries_[at];
      if ((entry.attribute & kAttrArchive) == 0 || entry.size_bytes <= 0) continue;
      const std::int64_t bytes = std::min(entry.size_bytes, posix::ReadAhead::kAheadFileBytes);
      handed_on_.emplace_back(at, bytes);
      handed_on_bytes_ += bytes;
      name_.assign(names_, entry.name_offset, entry.name_length);
      ahead_.hand_on(at, name_, entry.size_bytes);
    }
  }

  void add(const char* name, std::size_t length, std::uint8_t attribute, std::int64_t size,
           bool damaged = false) {
    entries_.push_back(ListedEntry{names_.size(), length, attribute, size, damaged});
    names_.append(name, length);
  }

  // Reads the folder's whole listing and closes it again. "." and ".." come first, whatever the
  // filesystem lists. Sizes come from one fstatat per regular file (and per entry of unknown
  // type); folders, links, FIFOs, sockets and devices need none.
  int read_listing(std::uint8_t mask) {
    int fd = posix::open_path(folder_, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno != 0 ? errno : ENOENT;
    struct statfs fs;
    reading_ahead_ = options_.read_ahead_on_fuse || fstatfs(fd, &fs) != 0 ||
                     static_cast<long>(fs.f_type) != kFuseMagic;
    const bool want_folders = (mask & kAttrDirectory) != 0;
    const bool want_hidden = (mask & kAttrHidden) != 0;
    if (want_folders) {
      add(".", 1, kAttrDirectory, 0);
      add("..", 2, kAttrDirectory, 0);
    }
    for (;;) {
      ssize_t got = getdents64(fd, dirent_buffer_.data(), dirent_buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        int error = errno;
        close_fd(fd);
        return error;
      }
      if (got == 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(dirent_buffer_.data() + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        std::uint8_t attribute = 0;
        std::int64_t size = 0;
        unsigned char type = entry->d_type;
        if (type == DT_REG || type == DT_UNKNOWN) {
          struct stat info;
          if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed: no longer an entry of the folder.
            if (errno == ENOENT) continue;
            // The folder lists names but gives no access to its entries: it cannot be tested.
            if (errno == EACCES) {
              int error = errno;
              close_fd(fd);
              return error;
            }
            // One damaged entry: the rest of the folder is still tested, and the entry is
            // reported where it stands in the listing.
            if (name[0] == '.' && !want_hidden) continue;
            add(name, std::strlen(name), name[0] == '.' ? kAttrHidden : 0, 0, true);
            continue;
          }
          if (S_ISDIR(info.st_mode)) {
            type = DT_DIR;
          } else if (S_ISREG(info.st_mode)) {
            type = DT_REG;
            size = info.st_size;
          } else {
            type = DT_LNK;  // any other kind: a file of size 0
          }
        }
        if (type == DT_DIR) {
          if (!want_folders) continue;
          attribute = kAttrDirectory;
        } else {
          attribute = type == DT_REG ? kAttrArchive : 0;
        }
        if (name[0] == '.') {
          if (!want_hidden) continue;
          attribute |= kAttrHidden;
        }
        add(name, std::strlen(name), attribute, size);
      }
    }
    close_fd(fd);
    return entries_.empty() ? kNoMoreEntries : 0;
  }

  int deliver() {
    const ListedEntry& entry = entries_[position_++];
    record_.attribute = entry.attribute;
    record_.size_bytes = entry.size_bytes;
    record_.damaged_error = entry.damaged ? -13 : 0;
    record_.name.assign(names_, entry.name_offset, entry.name_length);
    return 0;
  }

  const PosixDiskOptions options_;
  bool reading_ahead_ = false;  // in the running listing
  std::vector<char> dirent_buffer_;
  std::vector<ListedEntry> entries_;
  std::string names_;
  std::size_t position_ = 0;
  std::string folder_;
  SearchRecord record_;
  posix::FileReader reader_;
  posix::ReadAhead ahead_;
  // Entries handed on to the read-ahead and not yet opened: index and bytes.
  std::deque<std::pair<std::size_t, std::int64_t>> handed_on_;
  std::int64_t handed_on_bytes_ = 0;
  std::size_t next_to_hand_on_ = 0;
  std::string name_;
};

}  // namespace

std::unique_ptr<DiskService> make_posix_disk(PosixDiskOptions options) {
  return std::make_unique<PosixDisk>(posix::cache_policy(options.keep_page_cache), options);
}

}  // namespace scanwerk
