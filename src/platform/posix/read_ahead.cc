#include "platform/posix/read_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "platform/posix/path_open.h"

namespace scanwerk::posix {

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_ready_.notify_all();
  if (helper_.joinable()) helper_.join();
  erase_jobs([](const Job&) { return true; });
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

template <typename Pred>
void ReadAhead::erase_jobs(Pred drop) {
  std::erase_if(jobs_, [&](const Job& job) {
    if (job.state == JobState::kWorking || !drop(job)) return false;
    if (job.fd >= 0) ::close(job.fd);
    return true;
  });
}

void ReadAhead::new_listing(const std::string& folder) {
  std::lock_guard lock(mutex_);
  ++listing_;
  folder_ = folder;
  erase_jobs([](const Job&) { return true; });
}

void ReadAhead::hand_on(std::size_t index, const std::string& name, std::int64_t size_bytes) {
  if (failed_to_start_) return;
  if (!helper_.joinable()) {
    try {
      helper_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      failed_to_start_ = true;  // no thread to be had: the program reads on alone
      return;
    }
  }
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{listing_, index, name, size_bytes, JobState::kWaiting, -1});
  }
  work_ready_.notify_one();
}

int ReadAhead::claim(std::size_t index) {
  std::unique_lock lock(mutex_);
  // Jobs behind the program are of no use any more.
  erase_jobs([&](const Job& job) { return job.listing != listing_ || job.index < index; });
  auto find = [&] {
    return std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) {
      return job.listing == listing_ && job.index == index;
    });
  };
  auto job = find();
  if (job == jobs_.end()) return -1;
  if (job->state == JobState::kWorking) {
    job_finished_.wait(lock, [&] {
      job = find();
      return job == jobs_.end() || job->state != JobState::kWorking;
    });
    if (job == jobs_.end()) return -1;
  }
  const int fd = job->fd;
  jobs_.erase(job);
  return fd;
}

void ReadAhead::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto job = jobs_.end();
    work_ready_.wait(lock, [&] {
      job = std::find_if(jobs_.begin(), jobs_.end(),
                         [](const Job& j) { return j.state == JobState::kWaiting; });
      return stop_ || job != jobs_.end();
    });
    if (stop_) return;
    job->state = JobState::kWorking;
    const std::uint64_t listing = job->listing;
    const std::size_t index = job->index;
    const std::string name = job->name;
    const std::int64_t size_bytes = job->size_bytes;
    const std::string folder = folder_;
    const bool current = listing == listing_;
    lock.unlock();
    int fd = current ? read_ahead(listing, folder, name, size_bytes) : -1;
    lock.lock();
    for (Job& j : jobs_) {
      if (j.listing == listing && j.index == index) {
        j.state = fd >= 0 ? JobState::kDone : JobState::kFailed;
        j.fd = fd;
        fd = -1;
        break;
      }
    }
    if (fd >= 0) ::close(fd);  // its job was forgotten meanwhile
    // Out of work: the folder is let go at once, so that no descriptor outlives a walk.
    if (std::none_of(jobs_.begin(), jobs_.end(),
                     [](const Job& j) { return j.state == JobState::kWaiting; }) &&
        folder_fd_ >= 0) {
      ::close(folder_fd_);
      folder_fd_ = -1;
      folder_fd_listing_ = 0;
    }
    job_finished_.notify_all();
  }
}

int ReadAhead::read_ahead(std::uint64_t listing, const std::string& folder, const std::string& name,
                          std::int64_t size_bytes) {
  if (folder_fd_listing_ != listing) {
    if (folder_fd_ >= 0) ::close(folder_fd_);
    folder_fd_ = open_path(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    folder_fd_listing_ = listing;
  }
  if (folder_fd_ < 0) return -1;
  // As the program opens it: no link followed, no wait for a FIFO that took the file's place.
  int fd =
      openat(folder_fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  drop_before_reading(fd, info, policy_);
  // Queues the reads and returns; their errors stay for the program's own read to meet.
  readahead(fd, 0, static_cast<std::size_t>(std::min(size_bytes, kAheadFileBytes)));
  return fd;
}

}  // namespace scanwerk::posix
