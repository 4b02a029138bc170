#include "platform/posix/read_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>

namespace scanwerk::posix {

ReadAhead::~ReadAhead() {
  // Nothing of this work is done past here.
  pool_.stop();
  erase_jobs([](const Job&) { return true; });
  for (const Folder& folder : folders_) ::close(folder.fd);
}

template <typename Pred>
void ReadAhead::erase_jobs(Pred drop) {
  std::erase_if(jobs_, [&](Job& job) {
    if (!drop(job)) return false;
    if (job.state == JobState::kWorking) {
      job.forgotten = true;
      return false;
    }
    if (job.fd >= 0) ::close(job.fd);
    return true;
  });
}

void ReadAhead::let_go_of_folders() {
  std::erase_if(folders_, [](const Folder& folder) {
    if (!folder.behind || folder.users > 0) return false;
    ::close(folder.fd);
    return true;
  });
}

void ReadAhead::new_listing(std::uint64_t listing, bool keep_later) {
  if (!may_hold_) return;
  std::lock_guard lock(mutex_);
  for (Folder& folder : folders_) {
    if (folder.listing < listing || (!keep_later && folder.listing != listing)) {
      folder.behind = true;
    }
  }
  erase_jobs([&](const Job& job) { return !ahead(job.listing); });
  let_go_of_folders();
  may_hold_ = !jobs_.empty() || !folders_.empty();
}

std::vector<ReadAhead::Job>::iterator ReadAhead::live_job(std::uint64_t listing,
                                                          std::size_t index) {
  return std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) {
    return job.listing == listing && job.index == index && !job.forgotten;
  });
}

bool ReadAhead::ahead(std::uint64_t listing) const {
  return std::any_of(folders_.begin(), folders_.end(),
                     [&](const Folder& f) { return f.listing == listing && !f.behind; });
}

void ReadAhead::start_helpers() {
  if (started_) return;
  started_ = true;
  // No descriptors to spare, or no helper thread: the program reads on alone.
  failed_to_start_ = !pool_.start(*this);
}

bool ReadAhead::hand_on(std::unique_lock<SpinLock>& lock, std::uint64_t listing, std::size_t index,
                        const std::string& name, std::int64_t size_bytes, std::uint64_t device,
                        std::uint64_t inode, int folder_fd) {
  if (!started_ || failed_to_start_) return false;
  // Without memory for it, nothing is handed on: the program opens the file itself.
  try {
    if (folders_.empty() || folders_.back().listing != listing) {
      folders_.reserve(folders_.size() + 1);
      // The helpers never use the program's descriptor, which may be closed at any moment.
      const int copy = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) return false;
      folders_.push_back(Folder{listing, copy, 0, false});
      may_hold_ = true;
    }
    // An entry handed on twice is worked on once.
    if (live_job(listing, index) != jobs_.end()) return false;
    jobs_.push_back(Job{
        listing, index, name, size_bytes, device, inode, JobState::kWaiting, -1, {}, next_job_++});
    return pool_.handed_out(lock, *this);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

int ReadAhead::claim(std::uint64_t listing, std::size_t index, struct stat* info) {
  std::unique_lock lock(mutex_);
  // Jobs behind the program are of no use any more.
  erase_jobs([&](const Job& job) { return job.listing == listing && job.index < index; });
  auto job = live_job(listing, index);
  if (job == jobs_.end()) return -1;
  if (job->state == JobState::kWorking) {
    // The helper is at this very file: its open is awaited, but not past a stop (a helper held
    // up in the kernel would hold the program's stop up too). The stop is looked at whenever a
    // helper is done, and at least every 100 ms.
    const auto done = [&] {
      job = live_job(listing, index);
      return job == jobs_.end() || job->state != JobState::kWorking;
    };
    while (!done()) {
      if (stop_asked_ != nullptr && stop_asked_()) {
        // Given up: the helper lets its file go when it is done.
        job->forgotten = true;
        return -1;
      }
      job_finished_.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (job == jobs_.end()) return -1;
  }
  const int fd = job->fd;
  if (info != nullptr && fd >= 0) *info = job->info;
  jobs_.erase(job);
  return fd;
}

std::size_t ReadAhead::waiting() {
  return static_cast<std::size_t>(std::count_if(
      jobs_.begin(), jobs_.end(), [](const Job& job) { return job.state == JobState::kWaiting; }));
}

bool ReadAhead::do_one(std::unique_lock<SpinLock>& lock, std::size_t /*helper*/) {
  const auto job = std::find_if(jobs_.begin(), jobs_.end(),
                                [](const Job& j) { return j.state == JobState::kWaiting; });
  if (job != jobs_.end()) run_job(lock, job);
  return true;
}

void ReadAhead::run_job(std::unique_lock<SpinLock>& lock, std::vector<Job>::iterator job) {
  {
    // The copy of its name needs memory: without it the job is given back as not done (the
    // program opens the file itself), as it is when opening it ahead runs out of memory.
    std::optional<Job> copy;
    try {
      copy.emplace(*job);
    } catch (const std::bad_alloc&) {
      job->state = JobState::kFailed;
      job_finished_.notify_all();
      return;
    }
    job->state = JobState::kWorking;
    const Job& work_on = *copy;
    const auto own_job = [&] {
      return std::find_if(jobs_.begin(), jobs_.end(),
                          [&](const Job& j) { return j.number == work_on.number; });
    };
    auto folder = std::find_if(folders_.begin(), folders_.end(),
                               [&](const Folder& f) { return f.listing == work_on.listing; });
    int folder_fd = -1;
    if (folder != folders_.end() && !folder->behind) {
      ++folder->users;
      folder_fd = folder->fd;
    }
    lock.unlock();
    int fd = -1;
    struct stat info {};
    try {
      fd = read_ahead(work_on, folder_fd, info);
    } catch (const std::bad_alloc&) {
      fd = -1;
    }
    lock.lock();
    if (folder_fd >= 0) {
      // The deque may have changed meanwhile; the folder is still there, since it was in use.
      for (Folder& f : folders_) {
        if (f.listing == work_on.listing) --f.users;
      }
      let_go_of_folders();
    }
    // Its own job, which stays until the helper is done with it; forgotten meanwhile, the file
    // is of no use.
    const auto done = own_job();
    if (done->forgotten) {
      jobs_.erase(done);
      if (fd >= 0) ::close(fd);
    } else {
      done->state = fd >= 0 ? JobState::kDone : JobState::kFailed;
      done->fd = fd;
      done->info = info;
    }
    // A listing the program has left: what was opened for it is of no use.
    if (!ahead(work_on.listing))
      erase_jobs([&](const Job& j) { return j.listing == work_on.listing; });
    job_finished_.notify_all();
  }
}

int ReadAhead::read_ahead(const Job& job, int folder_fd, struct stat& info) {
  if (folder_fd < 0) return -1;
  // As the program opens it: below its folder, no link followed, and only the regular file the
  // listing saw (nothing else is opened for reading).
  const ListedFile listed{job.device, job.inode};
  const int fd = open_regular_beneath(folder_fd, job.name, rules_, &listed, info);
  if (fd < 0) return -1;
  drop_before_reading(fd, info, policy_);
  // Queues the reads and returns; their errors stay for the program's own read to meet.
  readahead(fd, 0, static_cast<std::size_t>(std::min(job.size_bytes, kAheadFileBytes)));
  return fd;
}

}  // namespace scanwerk::posix
