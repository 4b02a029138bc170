// A lock that the walk's thread and its helpers take several hundred thousand times a second,
// each time for well under a microsecond. A waiting thread spins, and yields its processor when
// the lock stays taken (its holder may have lost its processor); it never sleeps in the kernel,
// so that letting go of the lock is one store instead of a system call that wakes a sleeper (in
// a virtual machine an interrupt between processors each time). Waiting for something else
// than the lock is done with std::condition_variable_any.
#pragma once

#include <atomic>
#include <thread>

namespace scanwerk::posix {

class SpinLock {
 public:
  void lock() {
    int tries = 0;
    while (taken_.exchange(true, std::memory_order_acquire)) {
      while (taken_.load(std::memory_order_relaxed)) {
        if (++tries < kSpins) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  bool try_lock() {
    return !taken_.exchange(true, std::memory_order_acquire);
  }
  void unlock() {
    taken_.store(false, std::memory_order_release);
  }

 private:
  // About five microseconds of spinning before each try yields.
  static constexpr int kSpins = 200;
  std::atomic<bool> taken_{false};
};

}  // namespace scanwerk::posix
