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
                             std::size_t folders, bool in_line)
    : policy_(policy),
      rules_(rules),
      stop_asked_(stop_asked),
      folders_(std::min(folders, kFolders)),
      in_line_(in_line) {}

DeviceReaders::~DeviceReaders() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (const auto& job : jobs_) job->forgotten = true;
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
      job->state = read_whole(*job, job->folder->fd, in_line_buffer_.get(), job->outcome)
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
}

std::size_t DeviceReaders::outcomes_ready() {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(jobs_.begin(), jobs_.end(),
                    [](const std::unique_ptr<Job>& job) { return job->state == State::kRead; }));
}

void DeviceReaders::run(std::uint64_t device) {
  Buffer buffer = new_buffer();
  std::unique_lock lock(mutex_);
  while (!stop_) {
    const auto job = std::find_if(jobs_.begin(), jobs_.end(), [&](const std::unique_ptr<Job>& j) {
      return j->device == device && j->state == State::kWaiting;
    });
    if (job == jobs_.end()) {
      work_ready_.wait(lock);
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
      read = buffer != nullptr && read_whole(work, folder_fd, buffer.get(), outcome);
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

bool DeviceReaders::read_whole(const Job& job, int folder_fd, std::byte* buffer, Outcome& outcome) {
  // As the walk opens it: below its folder, no link followed, only the regular file the listing
  // saw.
  const ListedFile listed{job.st_dev, job.inode};
  const int fd = open_regular_beneath(folder_fd, job.name, rules_, &listed, outcome.info);
  if (fd < 0) return false;
  drop_before_reading(fd, outcome.info, policy_);
  XXH3_state_t* const hash = XXH3_createState();
  bool whole = hash != nullptr && XXH3_128bits_reset(hash) == XXH_OK;
  std::int64_t offset = 0;
  std::int64_t dropped_to = 0;
  while (whole && offset < job.size_bytes) {
    if (job.forgotten || stop_ || (stop_asked_ != nullptr && stop_asked_())) {
      whole = false;
      break;
    }
    const auto length = static_cast<std::size_t>(std::min(kBlockBytes, job.size_bytes - offset));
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
    if (policy_.drop && offset - dropped_to >= policy_.drop_behind_bytes) {
      // As the walk's reader drops behind itself: on the boundaries of the cache's largest folios.
      constexpr std::int64_t kFolioBytes = std::int64_t{2} << 20;
      const std::int64_t to = offset / kFolioBytes * kFolioBytes;
      drop_read_range(fd, dropped_to, to);
      dropped_to = to;
    }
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
