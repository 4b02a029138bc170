// Working ahead of the program on the files of the folder it reads: while the program reads one
// file, helper threads drop the cached pages of the next files of the listing and start their
// reads from the medium, so that the device has work queued when the program comes to them. The
// program's reads, their order and their errors stay its own: the helpers swallow every error,
// and a page the medium could not deliver to it is simply asked for again by the program's read.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/helper_pool.h"
#include "platform/posix/page_cache.h"
#include "platform/posix/path_open.h"

namespace scanwerk::posix {

class ReadAhead final : private HelperPool::Work {
 public:
  // Files handed on and not yet opened by the program, at most.
  static constexpr std::size_t kAheadFiles = 64;
  // Their bytes (each counted up to kAheadFileBytes), at most.
  static constexpr std::int64_t kAheadBytes = std::int64_t{32} << 20;
  // Bytes of one file read ahead; the system's own read-ahead takes over behind them.
  static constexpr std::int64_t kAheadFileBytes = std::int64_t{4} << 20;
  // Helper threads: opening a file whose inode is not cached waits for the medium, so several
  // helpers keep several of the listing's files on their way at once.
  static constexpr std::size_t kHelpers = 8;

  // Works on `pool` (which outlives it), with at most kHelpers of its helpers (and `files`).
  // `stop_asked`, when given, tells whether a stop of the run was asked for: the program's wait
  // in claim then ends at once (the program opens that file itself, or meets the stop).
  // `files` (at most kAheadFiles) bounds the files the caller hands on at once, and so the
  // helpers (as many at most); 0: nothing is read ahead. On an in-line pool each file handed on
  // is opened and its read started at once, in hand_on.
  ReadAhead(HelperPool& pool, CachePolicy policy, BeneathRules rules,
            bool (*stop_asked)() = nullptr, std::size_t files = kAheadFiles)
      : policy_(policy), rules_(rules), stop_asked_(stop_asked), pool_(pool), mutex_(pool.lock()) {
    pool_.add(*this, std::min(files, kHelpers));
  }
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The program reads the listing `listing` now (a number that names one listing of one
  // folder, greater along the order listings are handed on; 0: none, the walk ended). What was
  // handed on from the listings before it is forgotten and their folders let go; what was
  // handed on from it and from the listings after it stays.
  // With `keep_later` false, every other listing is behind it.
  void new_listing(std::uint64_t listing = 0, bool keep_later = false);
  // Starts the helpers the first time (the pool's lock not held), before the first hand_on.
  void start_helpers();
  // With the pool's lock held by `lock` (let go meanwhile on an in-line pool): hands entry
  // `index` of listing `listing` on: a regular file named `name` of `size_bytes`
  // in the folder `folder_fd`, which the listing saw as device `device` and inode `inode` (0: the
  // filesystem's inode numbers are not to be compared). Listings are handed on in the order the
  // program reads them. The helper opens it as the program would (open_beneath, a regular file
  // of that identity) below its own copy of the folder's descriptor. True when a helper is to be
  // woken for it (HelperPool::wake_one, once the lock is let go).
  bool hand_on(std::unique_lock<SpinLock>& lock, std::uint64_t listing, std::size_t index,
               const std::string& name, std::int64_t size_bytes, std::uint64_t device,
               std::uint64_t inode, int folder_fd);
  // The program opens entry `index` of listing `listing` now. Returns the file opened for
  // reading by the helper, its cached pages dropped and its read started (they must not be
  // dropped again; the caller owns the descriptor), or -1 when the helper had not begun it (it
  // then never will) or could not open it: the program opens it itself and meets the failure in
  // its own open. Waits while the helper is at that very file (not after a stop was asked for).
  // `info`, when given, gets the file's fstat at the helper's open.
  int claim(std::uint64_t listing, std::size_t index, struct stat* info = nullptr);

 private:
  enum class JobState { kWaiting, kWorking, kDone, kFailed };
  struct Job {
    std::uint64_t listing;
    std::size_t index;
    std::string name;
    std::int64_t size_bytes;
    std::uint64_t device;
    std::uint64_t inode;
    JobState state;
    int fd;            // the file opened by the helper, once kDone
    struct stat info;  // its fstat at that open
    // No other job has it: a helper finds the job it took by it, even when the same entry of
    // the same listing was handed on again meanwhile.
    std::uint64_t number;
    // Left behind while a helper was at work on it: never claimed, and let go (its file closed)
    // as soon as the helper is done.
    bool forgotten = false;
  };
  // The folder of a listing handed on: a copy of its descriptor, let go once the listing is
  // behind the program and no helper opens in it any more.
  struct Folder {
    std::uint64_t listing;
    int fd;
    int users;
    bool behind;
  };

  // Erases the jobs `drop` selects, closing what they hold open; one at work is marked forgotten
  // and erased by its helper.
  template <typename Pred>
  void erase_jobs(Pred drop);
  // Lets go of the folders behind the program that no helper uses.
  void let_go_of_folders();
  // Whether `listing` is the program's or one after it.
  bool ahead(std::uint64_t listing) const;
  // The job of that entry that is not forgotten, or jobs_.end().
  std::vector<Job>::iterator live_job(std::uint64_t listing, std::size_t index);

  // For the pool, with the lock held: the jobs no helper has begun.
  std::size_t waiting() override;
  // Works on the first waiting job.
  bool do_one(std::unique_lock<SpinLock>& lock, std::size_t helper) override;
  // Works on `job` (waiting) with the lock held by `lock`, which is let go meanwhile.
  void run_job(std::unique_lock<SpinLock>& lock, std::vector<Job>::iterator job);
  // Opens the file relative to its listing's folder, drops its pages, starts its read.
  int read_ahead(const Job& job, int folder_fd, struct stat& info);

  const CachePolicy policy_;
  const BeneathRules rules_;
  bool (*const stop_asked_)();
  HelperPool& pool_;
  SpinLock& mutex_;  // the pool's
  std::condition_variable_any job_finished_;
  std::vector<Job> jobs_;
  std::vector<Folder> folders_;  // in the order the listings were handed on
  std::uint64_t next_job_ = 1;
  bool started_ = false;
  bool failed_to_start_ = false;
  // Something was handed on since new_listing last found nothing left. Only the program's
  // thread hands on and calls new_listing, so it reads this without the lock: a folder without
  // files costs no lock here.
  bool may_hold_ = false;
};

}  // namespace scanwerk::posix
