/*
 * Queues descriptors in a fixed array and has one helper thread, started by the first accepted
 * file, drop their pages and close them in batches. mutex_ guards the queue and flags, while the
 * slow calls run outside it on a copy made by take. wake_ signals new files or the stop;
 * batch_done_ signals that the helper's batch is finished.
 */
#include "platform/posix/drop_after_read.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "platform/posix/page_cache.h"

namespace scanwerk::posix {

std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

DropAfterRead::~DropAfterRead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (helper_.joinable()) helper_.join();
  // The helper leaves its loop on stop_ without emptying the queue. After the join no lock is
  // needed for the rest.
  drop_and_close(waiting_, waiting_count_);
}

void DropAfterRead::drop_and_close(const Files& files, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    drop_after_reading(files[i]);
    ::close(files[i]);
  }
}

std::size_t DropAfterRead::take(Files& taken) {
  const std::size_t count = waiting_count_;
  std::copy_n(waiting_.begin(), count, taken.begin());
  waiting_count_ = 0;
  return count;
}

bool DropAfterRead::hand_over(int fd) {
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (failed_to_start_ || waiting_count_ >= files_) return false;
    // The new thread blocks on mutex_ until the descriptor is stored below.
    if (!helper_.joinable()) {
      try {
        helper_ = std::thread(&DropAfterRead::work, this);
      } catch (const std::exception&) {
        // No thread, or no memory for it: the program drops its files itself.
        failed_to_start_ = true;
        return false;
      }
    }
    waiting_[waiting_count_++] = fd;
    // While the helper gathers, files 2 to 15 wake nobody; the 16th ends its wait early.
    wake = asleep_ || (gathering_ && waiting_count_ >= kBatch);
  }
  if (wake) wake_.notify_one();
  return true;
}

void DropAfterRead::drop_all() {
  Files taken;
  std::size_t count = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A batch the helper took is no longer in waiting_, so an empty queue alone does not mean
    // every file is closed.
    batch_done_.wait(lock, [this] { return !dropping_; });
    count = take(taken);
  }
  drop_and_close(taken, count);
}

void DropAfterRead::stop_taking() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // With the limit at 0, hand_over refuses every later file, so none can slip in behind
    // drop_all.
    files_ = 0;
  }
  drop_all();
}

void DropAfterRead::work() {
  Files taken;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    // With nothing waiting the helper sleeps until a file comes; then it gives the next ones
    // kWait to come, so that it wakes once for a batch of small files.
    if (waiting_count_ == 0) {
      asleep_ = true;
      wake_.wait(lock, [this] { return stop_ || waiting_count_ > 0; });
      asleep_ = false;
      continue;
    }
    gathering_ = true;
    wake_.wait_for(lock, kWait, [this] { return stop_ || waiting_count_ >= kBatch; });
    gathering_ = false;
    const std::size_t count = take(taken);
    // Set under the same lock as take, so drop_all finds each file either queued or covered by
    // dropping_.
    dropping_ = true;
    lock.unlock();
    drop_and_close(taken, count);
    lock.lock();
    dropping_ = false;
    batch_done_.notify_all();
  }
}

}  // namespace scanwerk::posix
