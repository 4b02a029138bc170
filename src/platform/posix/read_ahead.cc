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
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

void ReadAhead::new_listing(const std::string& folder) {
  std::lock_guard lock(mutex_);
  ++listing_;
  folder_ = folder;
  std::erase_if(jobs_, [](const Job& job) { return job.state != JobState::kWorking; });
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
    jobs_.push_back(Job{listing_, index, name, size_bytes, JobState::kWaiting});
  }
  work_ready_.notify_one();
}

bool ReadAhead::claim(std::size_t index) {
  std::unique_lock lock(mutex_);
  // Jobs behind the program are of no use any more.
  std::erase_if(jobs_, [&](const Job& job) {
    return job.state != JobState::kWorking && (job.listing != listing_ || job.index < index);
  });
  auto find = [&] {
    return std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) {
      return job.listing == listing_ && job.index == index;
    });
  };
  auto job = find();
  if (job == jobs_.end()) return false;
  if (job->state == JobState::kWorking) {
    job_finished_.wait(lock, [&] {
      job = find();
      return job == jobs_.end() || job->state != JobState::kWorking;
    });
    if (job == jobs_.end()) return false;
  }
  const bool done = job->state == JobState::kDone;
  jobs_.erase(job);
  return done;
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
    const bool done = current && read_ahead(listing, folder, name, size_bytes);
    lock.lock();
    for (Job& j : jobs_) {
      if (j.listing == listing && j.index == index) {
        j.state = done ? JobState::kDone : JobState::kFailed;
        break;
      }
    }
    job_finished_.notify_all();
  }
}

bool ReadAhead::read_ahead(std::uint64_t listing, const std::string& folder,
                           const std::string& name, std::int64_t size_bytes) {
  if (folder_fd_listing_ != listing) {
    if (folder_fd_ >= 0) ::close(folder_fd_);
    folder_fd_ = open_path(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    folder_fd_listing_ = listing;
  }
  if (folder_fd_ < 0) return false;
  // As the program opens it: no link followed, no wait for a FIFO that took the file's place.
  int fd =
      openat(folder_fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info;
  bool done = false;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    drop_before_reading(fd, info, policy_);
    // Queues the reads and returns; their errors stay for the program's own read to meet.
    readahead(fd, 0, static_cast<std::size_t>(std::min(size_bytes, kAheadFileBytes)));
    done = true;
  }
  ::close(fd);
  return done;
}

}  // namespace scanwerk::posix
