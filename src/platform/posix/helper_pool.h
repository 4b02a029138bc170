// The helper threads that the listing ahead, the warming of sub-folders and the file read-ahead
// run on: one pool of threads, one lock over the state of every kind of work, the wake rule, the
// stop and the join. Each kind of work keeps its own waiting pieces and says how many wait; a
// helper with nothing to do sleeps until it is woken for new pieces.
//
// Each kind may have at most as many helpers at work at once as it was started with, and the
// pool holds exactly the sum of them, so that one kind's slow pieces (a file whose inode the
// medium is still looking for) never keep the other kind's from a helper.
//
// Helpers start when a kind first asks for them (start), not before: a run that lists nothing
// ahead starts none. A pool made `in_line` starts no thread at all: each piece handed out is done
// at once on the caller's thread, in handed_out, so that what happens when depends on no timing
// (for tests).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/spin_lock.h"

namespace scanwerk::posix {

// When to wake a sleeping helper for work just handed out: a helper at work takes one waiting
// piece after the other, and another one is woken only when kWakeBatch pieces wait for each
// helper that would then be at work, so that small pieces (small files, empty folders) do not
// cost a wake-up each.
inline constexpr std::size_t kWakeBatch = 4;

// `helpers` allowed at work, `idle` of them asleep waiting for work, `waiting` pieces not yet
// taken.
inline bool wake_a_helper(std::size_t helpers, std::size_t idle, std::size_t waiting) {
  const std::size_t busy = helpers - std::min(idle, helpers);
  return idle > 0 && waiting >= kWakeBatch * (busy + 1);
}

class HelperPool {
 public:
  // A kind of work done by the pool's helpers. Both calls come with the pool's lock held.
  class Work {
   public:
    // Pieces that wait to be taken now.
    virtual std::size_t waiting() = 0;
    // Takes the first waiting piece and does it, letting `lock` go meanwhile and taking it again
    // before it returns. `helper` numbers the helper thread (below kMostHelpers), or is kInLine
    // on the caller's thread of an in-line pool. False: this helper can do nothing of this kind
    // (no memory for its buffers); it ends, the others work on.
    virtual bool do_one(std::unique_lock<SpinLock>& lock, std::size_t helper) = 0;

   protected:
    Work() = default;
    ~Work() = default;
    Work(const Work&) = default;
    Work& operator=(const Work&) = default;
  };

  static constexpr std::size_t kMostHelpers = 16;
  static constexpr std::size_t kInLine = kMostHelpers;

  explicit HelperPool(bool in_line = false) : in_line_(in_line) {}
  ~HelperPool() { stop(); }
  HelperPool(const HelperPool&) = delete;
  HelperPool& operator=(const HelperPool&) = delete;

  // The lock over the pool and over every kind's state.
  SpinLock& lock() { return lock_; }
  bool in_line() const { return in_line_; }

  // Makes `work` known with at most `helpers` at work on it (the pool's lock not held). Called
  // once for each kind, before its start; the kinds' helpers together are kMostHelpers at most.
  void add(Work& work, std::size_t helpers);
  // Starts the helpers of `work` the first time it is called for it (the lock not held; from one
  // thread, the one that hands out work). True when `work` has a helper to do its pieces (in
  // line: the caller's thread); false when it may have none (none allowed, or no thread could be
  // started): its caller does everything itself.
  bool start(Work& work);
  // With the lock held by `lock`, after pieces of `work` were handed out. In line, they are done
  // now, as long as `work` has any waiting. Otherwise: whether a helper is to be woken by the
  // wake rule (wake_one, after the lock is let go).
  bool handed_out(std::unique_lock<SpinLock>& lock, Work& work);
  // Helpers asleep now (with the lock held).
  std::size_t idle() const { return idle_; }
  void wake_one() { work_ready_.notify_one(); }
  void wake_all() { work_ready_.notify_all(); }
  // Every helper ends once it is done with the piece it is at; returns after all have ended.
  // Nothing is done after it. The kinds of work call it before their own state goes.
  void stop();

 private:
  struct Kind {
    Work* work = nullptr;
    std::size_t most = 0;     // helpers it may have
    std::size_t helpers = 0;  // started for it: at work on it at once, at most
    std::size_t busy = 0;     // at work on it now
    bool started = false;
    bool has_helpers = false;
  };

  Kind& kind_of(const Work& work);
  // With the lock held: the first kind with a waiting piece and room for one more helper.
  Kind* next_kind();
  bool wake_for(Kind& kind);
  // The loop of helper number `helper`, started for kinds_[home].
  void run(std::size_t helper, std::size_t home);

  const bool in_line_;
  SpinLock lock_;
  std::condition_variable_any work_ready_;
  std::vector<Kind> kinds_;
  std::size_t idle_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace scanwerk::posix
