// The disk service: directory search over whole listings, one file read at a time, the path
// test. Everything below the start folder is opened relative to descriptors of folders already
// held, never by a whole path: a name swapped for a link, a device or another folder between the
// listing and the open is met as what it is and not read.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/posix/ahead_engine.h"
#include "platform/posix/descriptor_budget.h"
#include "platform/posix/file_reader.h"
#include "platform/posix/listing.h"
#include "platform/posix/path_open.h"
#include "platform/posix/posix_services.h"

namespace scanwerk {

namespace {

using posix::kNoMoreEntries;
using posix::ListedEntry;
using posix::same_entry;

// Kernel filesystems that hold no medium: a run there has nothing to test.
constexpr const char* kKernelFilesystems[] = {
    "proc",      "sysfs",   "devtmpfs",    "debugfs",  "tracefs",    "securityfs", "cgroup",
    "cgroup2",   "bpf",     "configfs",    "efivarfs", "pstore",     "devpts",     "mqueue",
    "hugetlbfs", "fusectl", "binfmt_misc", "autofs",   "rpc_pipefs", "nsfs"};

EntryId id_of(const struct stat& info) {
  return EntryId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

void close_fd(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

// The type name of the filesystem that holds `fd`, from the mount table; empty when unknown.
std::string filesystem_type(int fd) {
  struct statx info;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0 ||
      (info.stx_mask & STATX_MNT_ID) == 0) {
    return {};
  }
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  const std::string id = std::to_string(info.stx_mnt_id) + " ";
  while (std::getline(mounts, line)) {
    if (line.compare(0, id.size(), id) != 0) continue;
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) return {};
    const std::size_t begin = dash + 3;
    return line.substr(begin, line.find(' ', begin) - begin);
  }
  return {};
}

// One folder of the current path, from the tree's start folder (level 0) down to the folder
// listed last.
struct Level {
  std::size_t path_end;  // length of its path in path_, final "/" included
  EntryId id;
  int fd;               // -1 while let go
  bool listed = false;  // its descriptor has been read to the end once
  // Its filesystem, known once statfs told it (a sub-folder on the same device inherits it):
  // FUSE, and whether it keeps inode numbers, so that its entries' numbers are compared.
  posix::FolderKind kind{};
};

class PosixDisk final : public DiskService {
 public:
  PosixDisk(posix::CachePolicy policy, const PosixDiskOptions& options,
            posix::DescriptorBudget budget)
      : options_(options),
        descriptors_(
            options.without_proc ? -1 : ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC)),
        rules_{options.cross_mounts, options.name_by_name, options.without_proc, descriptors_.fd},
        budget_(budget),
        dirent_buffer_(posix::kDirentBufferBytes),
        first_deep_held_(budget.held_from_top),
        drop_after_read_(posix::usable_processors() >= posix::DropAfterRead::kLeastProcessors
                             ? budget.dropping_files
                             : 0),
        reader_(policy, &drop_after_read_),
        bounds_{options.listing_entries, options.listing_name_bytes, options.stop_requested},
        ahead_(posix::AheadOptions{
            .policy = policy,
            .rules = rules_,
            .bounds = bounds_,
            .cross_mounts = options.cross_mounts,
            .list_ahead = options.list_ahead,
            .read_ahead_on_fuse = options.read_ahead_on_fuse,
            .stop_asked = options.stop_asked,
            .listing_slots = budget.listing_slots,
            .ahead_files = budget.ahead_files,
            .device_folders = options.read_other_devices ? budget.device_folders : 0,
            .in_line = options.in_line_helpers}) {}
  ~PosixDisk() override {
    release_tree();
    ahead_.give_back(listing_);
  }

  TreeStart hold_tree(const std::string& folder) override {
    release_tree();
    TreeStart start;
    if (hold(folder) != 0) return start;
    struct statfs fs;
    start.filesystem = filesystem_type(levels_[0].fd);
    const bool kernel = std::any_of(std::begin(kKernelFilesystems), std::end(kKernelFilesystems),
                                    [&](const char* name) { return start.filesystem == name; }) ||
                        (start.filesystem.empty() && fstatfs(levels_[0].fd, &fs) == 0 &&
                         (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC));
    if (kernel) {
      if (start.filesystem.empty())
        start.filesystem = fs.f_type == PROC_SUPER_MAGIC ? "proc" : "sysfs";
      release_tree();
      start.kind = TreeStart::kKernelFilesystem;
      return start;
    }
    held_by_run_ = true;
    start.kind = TreeStart::kHeld;
    return start;
  }

  void release_tree() override {
    held_by_run_ = false;
    walk_ended();
  }

  void walk_ended() override {
    reader_.close();
    drop_after_read_.drop_all();
    ahead_.forget_all();
    forget_listing();
    pop_to(held_by_run_ && !levels_.empty() ? 1 : 0);
  }

  int find_first(const std::string& pattern, std::uint8_t attribute_mask,
                 const EntryId& listed_as) override {
    try {
      return find_first_listed(pattern, attribute_mask, listed_as);
    } catch (const std::bad_alloc&) {
      // No memory for the folder's listing: a folder that cannot be listed, logged where the
      // walk meets it, and the walk goes on. What its listing held is let go.
      if (listing_ != nullptr) {
        listing_->entries = std::vector<ListedEntry>();
        listing_->names = std::string();
      }
      forget_listing();
      if (!levels_.empty()) pop_to(levels_.size());
      return ENOMEM;
    }
  }

  int find_next() override {
    if (listing_ == nullptr || position_ >= listing_->entries.size()) return kNoMoreEntries;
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
    failing_on_no_memory([&] {
      std::size_t index = 0;
      if (is_listed_entry(path, index)) {
        open_listed(index);
      } else if (!levels_.empty() && below_start(path)) {
        open_below_start(path);
      } else {
        reader_.open(path);
      }
    });
  }

  std::int64_t read(std::span<std::byte> dest) override { return reader_.read(dest); }

  void close() override { reader_.close(); }
  bool seek(std::int64_t offset_bytes) override { return reader_.seek(offset_bytes); }

  bool read_ahead_whole(std::array<std::uint8_t, 16>& digest, std::int64_t& bytes) const override {
    if (!reader_.read_whole()) return false;
    digest = whole_digest_;
    bytes = reader_.whole_bytes();
    return true;
  }

  bool opened_file(OpenedFile& file) const override {
    if (!reader_.is_open()) return false;
    // The fstat of the open, made by the open itself (or the read-ahead's): no second call.
    struct stat info {};
    if (const struct stat* at_open = reader_.info_at_open()) {
      info = *at_open;
    } else if (fstat(reader_.fd(), &info) != 0) {
      return false;
    }
    file.size_bytes = info.st_size;
    file.modified_ns = std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    file.changed_ns = std::int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec;
    return true;
  }

 private:
  int find_first_listed(const std::string& pattern, std::uint8_t attribute_mask,
                        const EntryId& listed_as) {
    // The listing before is given back with the next one taken, under one lock.
    posix::Listing* finished = listing_;
    listing_ = nullptr;
    forget_listing();
    folder_.assign(pattern);
    if (folder_.size() >= 3 && folder_.compare(folder_.size() - 3, 3, "*.*") == 0) {
      folder_.resize(folder_.size() - 3);
    }
    if (folder_.empty()) folder_ = "./";
    if (folder_.back() != '/') folder_.push_back('/');
    int result = 0;
    posix::AheadEngine::Taken taken;
    bool settled = false;
    const bool was_ahead =
        ahead_.lists_ahead() && !levels_.empty() && below_start(folder_) &&
        ahead_.take(folder_, attribute_mask, listed_as, taken, std::exchange(finished, nullptr));
    if (was_ahead) {
      listing_ = taken.listing;
      bool used = false;
      if (taken.error != 0 && taken.fd >= 0) ::close(taken.fd);
      result = taken.error != 0 ? taken.error : enter(folder_, listed_as, &taken, &used);
      if (result == 0) result = not_on_the_path_above();
      if (result == 0 && !used) result = read_listing(attribute_mask);
      if (result == 0 && used) set_listing_kind(levels_.back());
      // Its listing as the helper read it, without sub-folders: the take did what entered does.
      settled = used && taken.settled;
    } else {
      listing_ = ahead_.fresh_listing(finished);
      result = enter(folder_, listed_as, nullptr);
      if (result == 0) result = not_on_the_path_above();
      if (result == 0) result = read_listing(attribute_mask);
    }
    ahead_.now_reading(was_ahead ? &taken : nullptr);
    if (result != 0) {
      forget_listing();
      return result;
    }
    const Level& level = levels_.back();
    if (!settled)
      ahead_.entered(folder_, attribute_mask, was_ahead, level.fd, level.id, level.kind, listing_);
    return deliver();
  }

  // --- the tree and the current path

  bool below_start(const std::string& path) const {
    const std::size_t start_length = levels_[0].path_end;
    return path.size() >= start_length &&
           path.compare(0, start_length, path_, 0, start_length) == 0;
  }

  // Opens `folder` by its path as the start of a tree: a path the user gave, links and all.
  int hold(const std::string& folder) {
    pop_to(0);
    int fd = posix::open_path(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno != 0 ? errno : ENOENT;
    struct stat info;
    if (fstat(fd, &info) != 0) {
      int error = errno;
      close_fd(fd);
      return error;
    }
    path_.assign(folder);
    levels_.push_back(Level{folder.size(), id_of(info), fd});
    first_deep_held_ = budget_.held_from_top;
    return 0;
  }

  // Closes the levels from `keep` down.
  void pop_to(std::size_t keep) {
    while (levels_.size() > keep) {
      if (levels_.back().fd >= 0) ::close(levels_.back().fd);
      levels_.pop_back();
    }
    if (first_deep_held_ > levels_.size())
      first_deep_held_ = std::max(budget_.held_from_top, levels_.size());
    if (!levels_.empty()) path_.resize(levels_.back().path_end);
  }

  // Opens `name` below the folder `at` and checks that it is a folder on the tree's filesystem
  // and, when `expected` is known, the very folder the listing saw.
  int open_folder(int at, const std::string& name, const EntryId& expected, bool stable_inodes,
                  EntryId& got, int& fd) {
    fd = posix::open_beneath(at, name, O_RDONLY | O_DIRECTORY | O_NOCTTY, rules_);
    if (fd < 0 && short_of_descriptors())
      fd = posix::open_beneath(at, name, O_RDONLY | O_DIRECTORY | O_NOCTTY, rules_);
    if (fd < 0) return errno != 0 ? errno : ENOENT;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) ||
        (expected != EntryId{} && !same_entry(id_of(info), expected, stable_inodes))) {
      close_fd(fd);
      fd = -1;
      return ESTALE;
    }
    got = id_of(info);
    return 0;
  }

  // Opens level `index` again (it was let go), name by name from the deepest held level above,
  // holding the levels on the way that fall into the deep group again.
  int reopen(std::size_t index) {
    std::size_t held = index;
    while (levels_[held].fd < 0) --held;
    const std::size_t window = budget_.held_folders - budget_.held_from_top;
    const std::size_t new_first =
        std::max(budget_.held_from_top, index + 1 >= window ? index + 1 - window : 0);
    int at = levels_[held].fd;
    for (std::size_t level = held + 1; level <= index; ++level) {
      const std::size_t begin = levels_[level - 1].path_end;
      name_.assign(path_, begin, levels_[level].path_end - 1 - begin);
      EntryId got;
      int fd = -1;
      const int error =
          open_folder(at, name_, levels_[level].id, levels_[level - 1].kind.stable_inodes, got, fd);
      if (at != levels_[level - 1].fd) ::close(at);
      if (error != 0) return error;
      if (level >= new_first) {
        levels_[level].fd = fd;
        at = fd;
      } else {
        at = fd;
      }
    }
    first_deep_held_ = new_first;
    return 0;
  }

  // Makes `folder` the deepest level, opened: the levels it shares with the current path stay,
  // the rest is opened name by name below the deepest one kept. `taken`, when not null, is the
  // folder opened and listed ahead: it becomes the deepest level when only its own name is left
  // to open (and `used` says so); otherwise its descriptor is let go and the folder opened here.
  int enter(const std::string& folder, const EntryId& listed_as,
            posix::AheadEngine::Taken* taken = nullptr, bool* used = nullptr) {
    if (used != nullptr) *used = false;
    if (levels_.empty() || !below_start(folder)) {
      int error = hold(folder);
      if (error != 0) return error;
    }
    const std::size_t shared =
        std::mismatch(folder.begin(), folder.end(), path_.begin(), path_.end()).first -
        folder.begin();
    std::size_t keep = levels_.size() - 1;
    while (levels_[keep].path_end > shared) --keep;
    pop_to(keep + 1);
    if (taken != nullptr) {
      const std::size_t slash = folder.find('/', path_.size());
      if (path_.size() < folder.size() && slash + 1 == folder.size() && slash > path_.size() &&
          folder.compare(path_.size(), slash - path_.size(), ".") != 0) {
        path_.append(folder, path_.size(), std::string::npos);
        Level child{path_.size(), taken->id, taken->fd};
        child.listed = true;
        child.kind = taken->kind;
        taken->fd = -1;
        push_level(child);
        *used = true;
        return 0;
      }
      if (taken->fd >= 0) ::close(taken->fd);
      taken->fd = -1;
    }
    if (levels_.back().fd < 0) {
      int error = reopen(levels_.size() - 1);
      if (error != 0) {
        pop_to(levels_.size() - 1);
        return error;
      }
    }
    for (std::size_t begin = path_.size(); begin < folder.size();) {
      std::size_t end = folder.find('/', begin);
      if (end == std::string::npos) end = folder.size();
      name_.assign(folder, begin, end - begin);
      if (name_.empty() || name_ == ".") {
        path_.append(folder, begin, end + 1 - begin);
        levels_.back().path_end = path_.size();
        begin = end + 1;
        continue;
      }
      const bool last = end + 1 >= folder.size();
      EntryId got;
      int fd = -1;
      int error = open_folder(levels_.back().fd, name_, last ? listed_as : EntryId{},
                              levels_.back().kind.stable_inodes, got, fd);
      if (error != 0) return error;
      path_.append(folder, begin, end + 1 - begin);
      Level child{path_.size(), got, fd};
      const Level& parent = levels_.back();
      if (parent.kind.known && parent.id.volume == got.volume) child.kind = parent.kind;
      push_level(child);
      begin = end + 1;
    }
    return 0;
  }

  // ELOOP when the deepest level is a folder that is already on the current path above it (a
  // bind mount of a folder above inside the tree, a filesystem that presents a loop): it is not
  // listed, so the walk does not enter it again. Only where the filesystem keeps inode numbers.
  int not_on_the_path_above() {
    Level& level = levels_.back();
    if (!level.kind.known) level.kind = posix::kind_of_folder(level.fd);
    if (!level.kind.stable_inodes) return 0;
    for (std::size_t above = 0; above + 1 < levels_.size(); ++above) {
      if (levels_[above].id == level.id) return ELOOP;
    }
    return 0;
  }

  void push_level(const Level& child) {
    levels_.push_back(child);
    // Beyond the bound the oldest of the deep group is let go.
    if (levels_.size() > budget_.held_from_top &&
        levels_.size() - first_deep_held_ > budget_.held_folders - budget_.held_from_top) {
      ::close(levels_[first_deep_held_].fd);
      levels_[first_deep_held_].fd = -1;
      ++first_deep_held_;
    }
  }

  // --- the listing

  void forget_listing() {
    ahead_.give_back(listing_);
    listing_ = nullptr;
    position_ = 0;
    record_ = SearchRecord{};
  }

  // True when `path` names the entry last delivered by the running listing; `index` is its place.
  bool is_listed_entry(const std::string& path, std::size_t& index) const {
    if (listing_ == nullptr || position_ == 0 || position_ > listing_->entries.size()) return false;
    const ListedEntry& entry = listing_->entries[position_ - 1];
    if (path.size() != folder_.size() + entry.name_length) return false;
    if (path.compare(0, folder_.size(), folder_) != 0) return false;
    if (path.compare(folder_.size(), entry.name_length, listing_->names, entry.name_offset,
                     entry.name_length) != 0) {
      return false;
    }
    index = position_ - 1;
    return true;
  }

  // The listed file: the read-ahead's descriptor when it has one, else opened below the listed
  // folder; either way the regular file of the device and inode the listing saw, or -2.
  void open_listed(std::size_t index) {
    const Level& level = levels_.back();
    struct stat info {};
    posix::DeviceReaders::Outcome whole;
    const int ready_fd = ahead_.open_ahead(*listing_, index, level.fd, level.kind, info, &whole);
    const ListedEntry& entry = listing_->entries[index];
    const bool read_whole = ready_fd == posix::AheadEngine::kReadWhole ||
                            (ready_fd < 0 && ahead_.claim_walked(entry.id, whole));
    // The name is needed only where the read-ahead gave no descriptor: to check a reader's
    // outcome or to open the file.
    if (ready_fd < 0) name_.assign(listing_->name(entry));
    if (read_whole && unchanged_since(level.fd, name_, whole.info)) {
      reader_.open_read_whole(whole.info, whole.bytes);
      whole_digest_ = whole.digest;
      return;
    }
    if (ready_fd >= 0) {
      reader_.open(std::string(), ready_fd, &info);
      return;
    }
    open_checked(levels_.back().fd, name_, &entry.id);
  }

  // Whether `name` below the folder `at` is still the file a reader read whole (`read`: its
  // fstat at that open): the same file, size and times. Otherwise the walk reads it itself.
  static bool unchanged_since(int at, const std::string& name, const struct stat& read) {
    struct stat now {};
    return fstatat(at, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) &&
           now.st_dev == read.st_dev && now.st_ino == read.st_ino && now.st_size == read.st_size &&
           now.st_mtim.tv_sec == read.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == read.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == read.st_ctim.tv_sec && now.st_ctim.tv_nsec == read.st_ctim.tv_nsec;
  }

  // A file below the start folder by its path (not the entry just listed).
  void open_below_start(const std::string& path) {
    const std::size_t start_length = levels_[0].path_end;
    if (levels_.back().fd >= 0 && path.size() > path_.size() &&
        path.compare(0, path_.size(), path_) == 0 &&
        path.find('/', path_.size()) == std::string::npos) {
      name_.assign(path, path_.size());
      open_checked(levels_.back().fd, name_, nullptr);
      return;
    }
    name_.assign(path, start_length);
    open_checked(levels_[0].fd, name_, nullptr);
  }

  void open_checked(int at, const std::string& relative, const EntryId* expected) {
    reader_.close();
    const posix::ListedFile listed =
        expected != nullptr
            ? posix::ListedFile{expected->volume, stable_inodes_ ? expected->file : 0}
            : posix::ListedFile{};
    struct stat info;
    int fd = posix::open_regular_beneath(at, relative, rules_,
                                         expected != nullptr ? &listed : nullptr, info);
    // Out of descriptors: the engines let go of theirs, and the open is tried once more.
    if (fd < 0 && short_of_descriptors()) {
      fd = posix::open_regular_beneath(at, relative, rules_,
                                       expected != nullptr ? &listed : nullptr, info);
    }
    if (fd < 0) throw Failure{-2, errno};
    reader_.open_checked(fd, info);
  }

  // Reads the listed folder's whole listing into listing_ (posix::read_listing).
  int read_listing(std::uint8_t mask) {
    Level& level = levels_.back();
    const bool again = level.listed;
    if (level.listed) {
      // Listed again (the reading pass): a listing of its own, as if opened afresh.
      int fresh = openat(level.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
      if (fresh < 0 && short_of_descriptors())
        fresh = openat(level.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
      if (fresh < 0) return errno != 0 ? errno : EIO;
      ::close(level.fd);
      level.fd = fresh;
    }
    level.listed = true;
    if (!level.kind.known) level.kind = posix::kind_of_folder(level.fd);
    set_listing_kind(level);
    // Its sub-folders are warmed by the listing ahead while the walk lists it the first time
    // (listed again, they are warm from then; on FUSE every open is a request of the
    // filesystem's own and nothing is gained).
    if (again || !ahead_.lists_ahead() || level.kind.fuse || (mask & kAttrDirectory) == 0) {
      return posix::read_listing(level.fd, level.id, mask, options_.cross_mounts, bounds_,
                                 dirent_buffer_, *listing_);
    }
    const int fd = level.fd;
    const std::function<void(const char*, std::size_t)> warm =
        [&](const char* records, std::size_t bytes) { ahead_.warm(fd, records, bytes); };
    const int result = posix::read_listing(level.fd, level.id, mask, options_.cross_mounts, bounds_,
                                           dirent_buffer_, *listing_, &warm);
    ahead_.warm_done();
    return result;
  }

  // --- descriptors

  // After an open of the walk's own failed: true when it failed for want of a descriptor (the
  // program's limit or the system's, EMFILE or ENFILE), after the listing ahead and the
  // read-ahead let go of all they hold and stopped for the rest of the run, so that a second
  // try can succeed; errno as it was.
  bool short_of_descriptors() {
    const int error = errno;
    if ((error != EMFILE && error != ENFILE) || !ahead_.give_up()) return false;
    drop_after_read_.stop_taking();
    errno = error;
    return true;
  }

  void set_listing_kind(const Level& level) { stable_inodes_ = level.kind.stable_inodes; }

  int deliver() {
    const ListedEntry& entry = listing_->entries[position_++];
    record_.attribute = entry.attribute;
    record_.size_bytes = entry.size_bytes;
    record_.damaged_error = entry.damaged ? -13 : 0;
    record_.id = entry.id;
    record_.name.assign(listing_->name(entry));
    return 0;
  }

  const PosixDiskOptions options_;
  // /proc/self/fd, held for the reopen of every file (path_open.h); it outlives the helpers
  // declared after it.
  struct OwnedFd {
    int fd;
    explicit OwnedFd(int owned) : fd(owned) {}
    ~OwnedFd() {
      if (fd >= 0) ::close(fd);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
  };
  const OwnedFd descriptors_;
  const posix::BeneathRules rules_;
  const posix::DescriptorBudget budget_;
  bool stable_inodes_ = true;  // of the running listing's filesystem
  std::vector<char> dirent_buffer_;
  posix::Listing* listing_ = nullptr;  // the running listing
  std::size_t position_ = 0;
  std::string folder_;  // the folder of the running listing, as the caller named it
  SearchRecord record_;
  // The tree: the levels of the current path and their path (the deepest level's).
  std::vector<Level> levels_;
  std::string path_;
  std::size_t first_deep_held_;
  bool held_by_run_ = false;
  // Before the reader: the files it hands over are dropped and closed once it is gone.
  posix::DropAfterRead drop_after_read_;
  posix::FileReader reader_;
  posix::ContentDigest whole_digest_{};  // of the file the reader stands for, read whole ahead
  std::string name_;
  const posix::ListingBounds bounds_;
  // What is listed and opened ahead of the walk.
  posix::AheadEngine ahead_;
};

}  // namespace

std::unique_ptr<DiskService> make_posix_disk(const PosixDiskOptions& options) {
  const std::size_t open_files =
      options.open_file_limit != 0 ? options.open_file_limit : posix::open_file_limit();
  return std::make_unique<PosixDisk>(posix::cache_policy(options.keep_page_cache), options,
                                     posix::budget_for(open_files));
}

}  // namespace scanwerk
