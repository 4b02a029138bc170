#include "platform/posix/read_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace scanwerk::posix {

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
  erase_jobs([](const Job&) { return true; });
  if (listing_fd_ >= 0) ::close(listing_fd_);
}

template <typename Pred>
void ReadAhead::erase_jobs(Pred drop) {
  std::erase_if(jobs_, [&](const Job& job) {
    if (job.state == JobState::kWorking || !drop(job)) return false;
    if (job.fd >= 0) ::close(job.fd);
    return true;
  });
}

void ReadAhead::new_listing() {
  std::lock_guard lock(mutex_);
  ++listing_;
  if (listing_fd_ >= 0) ::close(listing_fd_);
  listing_fd_ = -1;
  erase_jobs([](const Job&) { return true; });
}

void ReadAhead::hand_on(std::size_t index, const std::string& name, std::int64_t size_bytes,
                        std::uint64_t device, std::uint64_t inode, int folder_fd) {
  if (failed_to_start_) return;
  if (helpers_.empty()) {
    try {
      while (helpers_.size() < kHelpers) helpers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer helpers work as well; with none the program reads on alone.
      if (helpers_.empty()) {
        failed_to_start_ = true;
        return;
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    // The helper never uses the program's descriptor, which may be closed at any moment.
    if (listing_fd_ < 0) listing_fd_ = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (listing_fd_ < 0) return;
    jobs_.push_back(Job{listing_, index, name, size_bytes, device, inode, JobState::kWaiting, -1});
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
  std::uint64_t folder_fd_listing = 0;
  int folder_fd = -1;
  std::unique_lock lock(mutex_);
  for (;;) {
    auto job = jobs_.end();
    work_ready_.wait(lock, [&] {
      job = std::find_if(jobs_.begin(), jobs_.end(),
                         [](const Job& j) { return j.state == JobState::kWaiting; });
      return stop_ || job != jobs_.end();
    });
    if (stop_) {
      if (folder_fd >= 0) ::close(folder_fd);
      return;
    }
    job->state = JobState::kWorking;
    const Job work_on = *job;
    const bool current = work_on.listing == listing_;
    if (current && folder_fd_listing != work_on.listing) {
      if (folder_fd >= 0) ::close(folder_fd);
      folder_fd = listing_fd_ >= 0 ? fcntl(listing_fd_, F_DUPFD_CLOEXEC, 0) : -1;
      folder_fd_listing = work_on.listing;
    }
    lock.unlock();
    int fd = current ? read_ahead(work_on, folder_fd) : -1;
    lock.lock();
    for (Job& j : jobs_) {
      if (j.listing == work_on.listing && j.index == work_on.index) {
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
        folder_fd >= 0) {
      ::close(folder_fd);
      folder_fd = -1;
      folder_fd_listing = 0;
    }
    job_finished_.notify_all();
  }
}

int ReadAhead::read_ahead(const Job& job, int folder_fd) {
  if (folder_fd < 0) return -1;
  // As the program opens it: below its folder, no link followed, no wait for a FIFO that took
  // the file's place, and only the file the listing saw.
  int fd = open_beneath(folder_fd, job.name, O_RDONLY | O_NONBLOCK | O_NOCTTY, rules_);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_dev) != job.device ||
      (job.inode != 0 && static_cast<std::uint64_t>(info.st_ino) != job.inode)) {
    ::close(fd);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  drop_before_reading(fd, info, policy_);
  // Queues the reads and returns; their errors stay for the program's own read to meet.
  readahead(fd, 0, static_cast<std::size_t>(std::min(job.size_bytes, kAheadFileBytes)));
  return fd;
}

}  // namespace scanwerk::posix
