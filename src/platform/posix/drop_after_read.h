// Dropping the cached pages of the files the program has read, and closing them, on a helper
// thread: the drop is a costly call (the system frees every page of the file and drains the
// page lists of every processor), and on the program's thread it is time between one file and
// the next. A file handed over waits at most until kBatch files wait or kWait has passed, and
// drop_all drops and closes every file waiting before it returns (the end of a walk, the
// destructor), so that nothing read stays cached or open once the walk is over.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace scanwerk::posix {

// Processors this process may run on.
std::size_t usable_processors();

class DropAfterRead {
 public:
  // Files waiting at most (each holds its descriptor until it is closed).
  static constexpr std::size_t kFiles = 64;
  // The helper wakes once this many wait; fewer wait at most kWait.
  static constexpr std::size_t kBatch = 16;
  static constexpr std::chrono::milliseconds kWait{20};

  // The helper only pays where a processor is free for it: on fewer processors than this (the
  // process's own, as taskset or a container's limit leave it) the program drops its files
  // itself (measured: 300,000 tiny files on two processors took 7.3 s with the helper, 5.5 s
  // without; on fifteen 3.5 s with it, 4.5 s without).
  static constexpr std::size_t kLeastProcessors = 4;

  // `files` (at most kFiles) bounds the files waiting; 0: none is taken, the caller drops and
  // closes each itself.
  explicit DropAfterRead(std::size_t files = kFiles) : files_(files < kFiles ? files : kFiles) {}
  ~DropAfterRead();
  DropAfterRead(const DropAfterRead&) = delete;
  DropAfterRead& operator=(const DropAfterRead&) = delete;

  // Takes over `fd`, a file read by the program: its pages are dropped and it is closed soon.
  // False when it cannot wait (as many wait as allowed, taking was stopped, or no helper could
  // be started): the caller keeps it and drops and closes it itself.
  bool hand_over(int fd);
  // Every file handed over is dropped and closed when this returns.
  void drop_all();
  // drop_all, and no file is taken from now on (the process is short of descriptors).
  void stop_taking();

 private:
  using Files = std::array<int, kFiles>;
  void work();
  // Takes the files waiting into `taken`; returns how many.
  std::size_t take(Files& taken);
  static void drop_and_close(const Files& files, std::size_t count);

  std::size_t files_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable batch_done_;
  Files waiting_{};
  std::size_t waiting_count_ = 0;
  bool stop_ = false;
  bool asleep_ = false;     // the helper waits for a first file
  bool gathering_ = false;  // the helper waits for a batch
  bool dropping_ = false;   // the helper drops a batch it took
  bool failed_to_start_ = false;
  std::thread helper_;
};

}  // namespace scanwerk::posix
