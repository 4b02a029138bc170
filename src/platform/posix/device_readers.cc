#include "platform/posix/device_readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <xxhash.h>
#if defined(__x86_64__)
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <new>
#include <system_error>

namespace scanwerk::posix {

std::uint64_t whole_device(std::uint64_t st_dev, const std::string& sysfs) {
  const auto dev = static_cast<dev_t>(st_dev);
  // Major 0: an anonymous device (FUSE, tmpfs, overlay, a share), which names no block device.
  if (major(dev) == 0) return st_dev;
  const std::string folder =
      sysfs + "/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  if (access((folder + "/partition").c_str(), F_OK) != 0) return st_dev;
  // A partition's folder lies in its disk's: the disk's own number is in "dev" there.
  std::ifstream in(folder + "/../dev");
  unsigned int disk_major = 0;
  unsigned int disk_minor = 0;
  char colon = 0;
  if (!(in >> disk_major >> colon >> disk_minor) || colon != ':') return st_dev;
  return static_cast<std::uint64_t>(makedev(disk_major, disk_minor));
}

DeviceReaders::Folder::~Folder() {
  ::close(fd);
  --held_count;
}

void DeviceReaders::FreeBuffer::operator()(std::byte* buffer) const {
  std::free(buffer);
}

DeviceReaders::Buffer DeviceReaders::new_buffer() {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kBytes = (kBlockBytes + kPage - 1) / kPage * kPage;
  return Buffer(static_cast<std::byte*>(std::aligned_alloc(kPage, kBytes)));
}

DeviceReaders::DeviceReaders(CachePolicy policy, BeneathRules rules, bool (*stop_asked)(),
                             std::size_t folders, bool in_line, ListingBounds bounds)
    : policy_(policy),
      rules_(rules),
      stop_asked_(stop_asked),
      folders_(std::min(folders, kFolders)),
      in_line_(in_line),
      bounds_(std::move(bounds)) {}

DeviceReaders::~DeviceReaders() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (const auto& job : jobs_) job->forgotten = true;
    for (const auto& walk : walks_) walk->stopped = true;
  }
  work_ready_.notify_all();
  for (Reader& reader : readers_) reader.thread.join();
}

template <typename Pred>
void DeviceReaders::erase_jobs(Pred drop) {
  std::erase_if(jobs_, [&](const std::unique_ptr<Job>& job) {
    if (!drop(*job)) return false;
    if (job->state == State::kWorking) {
      job->forgotten = true;
      return false;
    }
    return true;
  });
}

std::vector<std::unique_ptr<DeviceReaders::Job>>::iterator DeviceReaders::job_of(
    std::uint64_t listing, std::size_t index) {
  return std::find_if(jobs_.begin(), jobs_.end(), [&](const std::unique_ptr<Job>& job) {
    return job->listing == listing && job->index == index && !job->forgotten;
  });
}

bool DeviceReaders::start_reader(std::uint64_t device) {
  if (std::any_of(readers_.begin(), readers_.end(),
                  [&](const Reader& reader) { return reader.device == device; })) {
    return true;
  }
  if (failed_to_start_ || readers_.size() >= kDevices) return false;
  try {
    readers_.reserve(readers_.size() + 1);
    readers_.push_back(Reader{device, std::thread([this, device] { run(device); })});
    return true;
  } catch (const std::system_error&) {
    // No thread to be had: the walk reads the other devices itself.
    failed_to_start_ = true;
    return false;
  }
}

bool DeviceReaders::hand_on(std::uint64_t device, std::uint64_t listing, std::size_t index,
                            std::string_view name, std::int64_t size_bytes, std::uint64_t st_dev,
                            std::uint64_t inode, int folder_fd) {
  if (folders_ == 0 || size_bytes <= 0) return false;
  std::unique_lock lock(mutex_);
  if (jobs_.size() >= kFiles || job_of(listing, index) != jobs_.end()) return false;
  try {
    std::shared_ptr<Folder> folder = last_listing_ == listing ? last_folder_.lock() : nullptr;
    if (!folder) {
      if (folders_held_ >= folders_) return false;
      // The reader never uses the walk's descriptor, which may be closed at any moment.
      const int copy = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) return false;
      folder = std::make_shared<Folder>(copy, folders_held_);
      last_folder_ = folder;
      last_listing_ = listing;
    }
    auto job = std::make_unique<Job>();
    job->device = device;
    job->listing = listing;
    job->index = index;
    job->name.assign(name);
    job->size_bytes = size_bytes;
    job->st_dev = st_dev;
    job->inode = inode;
    job->folder = std::move(folder);
    if (in_line_) {
      if (!in_line_buffer_) in_line_buffer_ = new_buffer();
      if (!in_line_buffer_) return false;
      job->state = read_whole(job->folder->fd, job->name, job->size_bytes,
                              ListedFile{job->st_dev, job->inode}, job->forgotten,
                              in_line_buffer_.get(), job->outcome)
                       ? State::kRead
                       : State::kFailed;
      job->folder.reset();
      jobs_.push_back(std::move(job));
      return true;
    }
    if (!start_reader(device)) return false;
    jobs_.push_back(std::move(job));
  } catch (const std::bad_alloc&) {
    return false;
  }
  lock.unlock();
  // Few readers, each waiting for its own device's files: all are woken, the others sleep on.
  work_ready_.notify_all();
  return true;
}

bool DeviceReaders::claim(std::uint64_t listing, std::size_t index, Outcome& outcome) {
  std::unique_lock lock(mutex_);
  if (jobs_.empty()) return false;
  auto job = job_of(listing, index);
  if (job == jobs_.end()) return false;
  if ((*job)->state == State::kWaiting) {
    // Not begun: the walk reads it, and its reader never will.
    jobs_.erase(job);
    return false;
  }
  // Its reader is at it: awaited, but not past a stop, looked at whenever a file is done and at
  // least every 100 ms.
  Job* const waited = job->get();
  while (waited->state == State::kWorking) {
    if (stop_asked_ != nullptr && stop_asked_()) {
      waited->forgotten = true;
      return false;
    }
    job_done_.wait_for(lock, std::chrono::milliseconds(100));
  }
  job = std::find_if(jobs_.begin(), jobs_.end(),
                     [&](const std::unique_ptr<Job>& j) { return j.get() == waited; });
  if (job == jobs_.end()) return false;
  const bool read = (*job)->state == State::kRead;
  if (read) outcome = (*job)->outcome;
  jobs_.erase(job);
  return read;
}

void DeviceReaders::new_listing(std::uint64_t listing, bool keep_later) {
  std::lock_guard lock(mutex_);
  erase_jobs([&](const Job& job) {
    return listing == 0 || job.listing < listing || (!keep_later && job.listing != listing);
  });
  if (listing != 0) return;
  // Everything is forgotten: the walks too (one at a step is let go by its reader after it).
  std::erase_if(walks_, [](const std::unique_ptr<Walk>& walk) {
    walk->stopped = true;
    if (!walk->busy) return true;
    walk->erased = true;
    return false;
  });
}

DeviceReaders::Walk::~Walk() {
  if (folder_fd >= 0) ::close(folder_fd);
  ::close(root_fd);
}

bool DeviceReaders::start_walk(std::uint64_t device, int parent_fd, const std::string& name,
                               const std::string& path) {
  // Only a tree that crosses mounts has another device's folder in it.
  if (folders_ == 0 || !rules_.cross_mounts) return false;
  std::unique_lock lock(mutex_);
  if (walks_.size() >= kDevices ||
      std::any_of(walks_.begin(), walks_.end(), [&](const std::unique_ptr<Walk>& walk) {
        return !walk->erased && (walk->device == device || walk->root_path == path);
      })) {
    return false;
  }
  try {
    const int fd = open_beneath(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOCTTY, rules_);
    if (fd < 0) return false;
    auto walk = std::make_unique<Walk>(device, fd, path);
    if (in_line_) {
      if (!in_line_buffer_) in_line_buffer_ = new_buffer();
      if (!in_line_buffer_) return false;
      // Nothing else runs in line; a step takes the lock to keep what it read.
      lock.unlock();
      while (walk->outcomes.size() < kWalkFiles &&
             walk_step(*walk, in_line_buffer_.get(), walk_records_)) {
      }
      lock.lock();
      walk->active = false;
      if (walk->folder_fd >= 0) ::close(walk->folder_fd);
      walk->folder_fd = -1;
      walks_.push_back(std::move(walk));
      return true;
    }
    if (!start_reader(device)) return false;
    walks_.push_back(std::move(walk));
  } catch (const std::bad_alloc&) {
    return false;
  }
  lock.unlock();
  work_ready_.notify_all();
  return true;
}

bool DeviceReaders::walking(std::uint64_t device) {
  std::lock_guard lock(mutex_);
  return std::any_of(walks_.begin(), walks_.end(), [&](const std::unique_ptr<Walk>& walk) {
    return !walk->erased && walk->device == device;
  });
}

void DeviceReaders::walk_arrived(std::uint64_t device) {
  std::lock_guard lock(mutex_);
  for (const auto& walk : walks_) {
    if (walk->device == device && walk->active) {
      // The file its reader reads now is finished (the walk may wait for it); no other begins.
      walk->active = false;
      // Only its reader touches its folder, and only at a step.
      if (!walk->busy && walk->folder_fd >= 0) {
        ::close(walk->folder_fd);
        walk->folder_fd = -1;
      }
    }
  }
}

bool DeviceReaders::claim_walked(std::uint64_t st_dev, std::uint64_t inode, Outcome& outcome) {
  std::unique_lock lock(mutex_);
  const FileKey key{st_dev, inode};
  for (const auto& walk : walks_) {
    if (walk->erased) continue;
    // Its reader is at this very file: awaited, but not past a stop (as in claim).
    while (walk->busy && walk->reading == key && !walk->erased) {
      if (stop_asked_ != nullptr && stop_asked_()) {
        walk->stopped = true;
        return false;
      }
      job_done_.wait_for(lock, std::chrono::milliseconds(100));
    }
    const auto at = walk->outcomes.find(key);
    if (at == walk->outcomes.end()) continue;
    outcome = at->second;
    walk->outcomes.erase(at);
    lock.unlock();
    work_ready_.notify_all();
    return true;
  }
  return false;
}

bool DeviceReaders::walked(std::uint64_t st_dev, std::uint64_t inode) {
  std::lock_guard lock(mutex_);
  return std::any_of(walks_.begin(), walks_.end(), [&](const std::unique_ptr<Walk>& walk) {
    return !walk->erased && walk->outcomes.contains(FileKey{st_dev, inode});
  });
}

DeviceReaders::Walk* DeviceReaders::walk_to_step(std::uint64_t device) {
  for (const auto& walk : walks_) {
    if (walk->device == device && walk->active && !walk->busy && !walk->erased &&
        walk->outcomes.size() < kWalkFiles) {
      return walk.get();
    }
  }
  return nullptr;
}

bool DeviceReaders::walk_step(Walk& walk, std::byte* buffer, std::vector<char>& records) {
  if (walk.folder_fd < 0) {
    if (walk.pending.empty()) return false;
    walk.folder = std::move(walk.pending.back());
    walk.pending.pop_back();
    // Opened below the subtree's folder, name by name as the walk would: no link, no other
    // filesystem (a mount below is another device's).
    BeneathRules rules = rules_;
    rules.cross_mounts = false;
    const int fd =
        walk.folder.empty()
            ? fcntl(walk.root_fd, F_DUPFD_CLOEXEC, 0)
            : open_beneath(walk.root_fd,
                           std::string_view(walk.folder).substr(0, walk.folder.size() - 1),
                           O_RDONLY | O_DIRECTORY | O_NOCTTY, rules);
    if (fd < 0) return true;  // the walk meets it itself
    struct stat info {};
    if (!walk.listing) walk.listing = std::make_unique<Listing>();
    if (records.size() < kDirentBufferBytes) records.resize(kDirentBufferBytes);
    if (fstat(fd, &info) != 0 ||
        read_listing(fd,
                     EntryId{static_cast<std::uint64_t>(info.st_dev),
                             static_cast<std::uint64_t>(info.st_ino)},
                     kSearchMask, false, bounds_, records, *walk.listing) != 0) {
      ::close(fd);
      return true;
    }
    walk.folder_fd = fd;
    walk.stable_inodes = kind_of_folder(fd).stable_inodes;
    walk.position = 0;
    // The sub-folders after the files, in listing order: the first one is taken next.
    const std::size_t pushed = walk.pending.size();
    for (const ListedEntry& entry : walk.listing->entries) {
      const std::string_view name = walk.listing->name(entry);
      if ((entry.attribute & kAttrDirectory) == 0 || name == "." || name == "..") continue;
      walk.pending.push_back(walk.folder + std::string(name) + "/");
    }
    std::reverse(walk.pending.begin() + static_cast<std::ptrdiff_t>(pushed), walk.pending.end());
    return true;
  }
  while (walk.position < walk.listing->entries.size()) {
    const ListedEntry& entry = walk.listing->entries[walk.position++];
    if ((entry.attribute & kAttrArchive) == 0 || entry.size_bytes <= 0 || entry.damaged) continue;
    const std::string_view name = walk.listing->name(entry);
    Outcome outcome;
    const ListedFile listed{entry.id.volume, walk.stable_inodes ? entry.id.file : 0};
    {
      // The walk's claim of this very file waits for it (claim_walked).
      std::lock_guard lock(mutex_);
      walk.reading = FileKey{entry.id.volume, entry.id.file};
    }
    const bool whole =
        read_whole(walk.folder_fd, name, entry.size_bytes, listed, walk.stopped, buffer, outcome);
    std::lock_guard lock(mutex_);
    walk.reading = FileKey{};
    if (whole) {
      walk.outcomes.insert_or_assign(FileKey{static_cast<std::uint64_t>(outcome.info.st_dev),
                                             static_cast<std::uint64_t>(outcome.info.st_ino)},
                                     outcome);
    }
    return true;
  }
  ::close(walk.folder_fd);
  walk.folder_fd = -1;
  return true;
}

std::size_t DeviceReaders::outcomes_ready() {
  std::lock_guard lock(mutex_);
  std::size_t ready = static_cast<std::size_t>(
      std::count_if(jobs_.begin(), jobs_.end(),
                    [](const std::unique_ptr<Job>& job) { return job->state == State::kRead; }));
  for (const auto& walk : walks_) ready += walk->outcomes.size();
  return ready;
}

void DeviceReaders::run(std::uint64_t device) {
  Buffer buffer = new_buffer();
  std::vector<char> records;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    const auto job = std::find_if(jobs_.begin(), jobs_.end(), [&](const std::unique_ptr<Job>& j) {
      return j->device == device && j->state == State::kWaiting;
    });
    if (job == jobs_.end()) {
      Walk* const walk = walk_to_step(device);
      if (walk == nullptr) {
        work_ready_.wait(lock);
        continue;
      }
      walk->busy = true;
      lock.unlock();
      bool more = false;
      try {
        more = buffer != nullptr && walk_step(*walk, buffer.get(), records);
      } catch (const std::bad_alloc&) {
        more = false;
      }
      lock.lock();
      walk->busy = false;
      job_done_.notify_all();
      if (!more) walk->active = false;
      if (walk->erased) {
        std::erase_if(walks_, [&](const std::unique_ptr<Walk>& w) { return w.get() == walk; });
      } else if (!walk->active && walk->folder_fd >= 0) {
        // Stopped: its folder is let go (only its reader touches it).
        ::close(walk->folder_fd);
        walk->folder_fd = -1;
      }
      continue;
    }
    Job& work = **job;
    work.state = State::kWorking;
    const int folder_fd = work.folder->fd;
    lock.unlock();
    Outcome outcome;
    bool read = false;
    try {
      // Without a buffer the file is not read here: the walk reads it.
      read = buffer != nullptr &&
             read_whole(folder_fd, work.name, work.size_bytes, ListedFile{work.st_dev, work.inode},
                        work.forgotten, buffer.get(), outcome);
    } catch (const std::bad_alloc&) {
      read = false;
    }
    lock.lock();
    // The job stays while its reader is at it, even when forgotten meanwhile.
    work.folder.reset();
    if (work.forgotten) {
      std::erase_if(jobs_, [&](const std::unique_ptr<Job>& j) { return j.get() == &work; });
    } else {
      work.outcome = outcome;
      work.state = read ? State::kRead : State::kFailed;
    }
    job_done_.notify_all();
  }
}

bool DeviceReaders::read_whole(int folder_fd, std::string_view name, std::int64_t size_bytes,
                               const ListedFile& listed, const std::atomic<bool>& given_up,
                               std::byte* buffer, Outcome& outcome) {
  // As the walk opens it: below its folder, no link followed, only the regular file the listing
  // saw.
  const int fd = open_regular_beneath(folder_fd, name, rules_, &listed, outcome.info);
  if (fd < 0) return false;
  drop_before_reading(fd, outcome.info, policy_);
  XXH3_state_t* const hash = XXH3_createState();
  bool whole = hash != nullptr && XXH3_128bits_reset(hash) == XXH_OK;
  std::int64_t offset = 0;
  std::int64_t dropped_to = 0;
  while (whole && offset < size_bytes) {
    if (given_up || stop_ || (stop_asked_ != nullptr && stop_asked_())) {
      whole = false;
      break;
    }
    const auto length = static_cast<std::size_t>(std::min(kBlockBytes, size_bytes - offset));
    std::size_t done = 0;
    while (done < length) {
      const ssize_t got = pread(fd, buffer + done, length - done, offset + std::int64_t(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    // A failed request or an end before the listed size: the walk meets it in its own read.
    if (done < length) {
      whole = false;
      break;
    }
    XXH3_128bits_update(hash, buffer, length);
    offset += static_cast<std::int64_t>(length);
    drop_behind_read(fd, offset, dropped_to, policy_);
  }
  if (whole) {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(hash));
    static_assert(sizeof canonical.digest == sizeof outcome.digest);
    std::copy(std::begin(canonical.digest), std::end(canonical.digest), outcome.digest.begin());
    outcome.bytes = offset;
  }
  XXH3_freeState(hash);
  if (policy_.drop) drop_after_reading(fd);
  ::close(fd);
  return whole;
}

}  // namespace scanwerk::posix
