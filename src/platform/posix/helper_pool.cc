#include "platform/posix/helper_pool.h"

#include <new>
#include <system_error>

namespace scanwerk::posix {

void HelperPool::add(Work& work, std::size_t helpers) {
  std::lock_guard lock(lock_);
  kinds_.push_back(Kind{&work, helpers});
}

HelperPool::Kind& HelperPool::kind_of(const Work& work) {
  return *std::find_if(kinds_.begin(), kinds_.end(),
                       [&](const Kind& kind) { return kind.work == &work; });
}

bool HelperPool::start(Work& work) {
  std::size_t most = 0;
  {
    std::lock_guard lock(lock_);
    Kind& kind = kind_of(work);
    if (kind.started) return kind.has_helpers;
    kind.started = true;
    if (kind.most == 0 || in_line_) {
      // No descriptors to spare for it: its caller does everything itself.
      kind.has_helpers = kind.most > 0;
      return kind.has_helpers;
    }
    // The helpers' numbers stay below kMostHelpers.
    most = std::min(kind.most, kMostHelpers - std::min(threads_.size(), kMostHelpers));
  }
  // Only this thread adds threads: the vector is not shared with the helpers.
  const std::size_t before = threads_.size();
  const auto home = static_cast<std::size_t>(&kind_of(work) - kinds_.data());
  try {
    threads_.reserve(before + most);
    while (threads_.size() < before + most) {
      const std::size_t helper = threads_.size();
      threads_.emplace_back([this, helper, home] { run(helper, home); });
    }
  } catch (const std::system_error&) {
    // Fewer helpers work as well; with none its caller does everything itself.
  } catch (const std::bad_alloc&) {
  }
  std::lock_guard lock(lock_);
  Kind& kind = kind_of(work);
  kind.helpers = threads_.size() - before;
  kind.has_helpers = kind.helpers > 0;
  return kind.has_helpers;
}

bool HelperPool::wake_for(Kind& kind) {
  const std::size_t idle = std::min(idle_, kind.helpers - std::min(kind.busy, kind.helpers));
  return wake_a_helper(kind.busy + idle, idle, kind.work->waiting());
}

bool HelperPool::handed_out(std::unique_lock<SpinLock>& lock, Work& work) {
  if (in_line_) {
    while (!stop_ && work.waiting() > 0) {
      if (!work.do_one(lock, kInLine)) break;
    }
    return false;
  }
  return wake_for(kind_of(work));
}

HelperPool::Kind* HelperPool::next_kind() {
  for (Kind& kind : kinds_) {
    if (kind.busy < kind.helpers && kind.work->waiting() > 0) return &kind;
  }
  return nullptr;
}

void HelperPool::run(std::size_t helper, std::size_t home) {
  std::unique_lock lock(lock_);
  // Started for one kind of work, a helper looks first at that kind's waiting pieces only: the
  // other kinds' stay for the helpers woken for them by the wake rule, as before it started.
  bool started = true;
  for (;;) {
    Kind* kind = nullptr;
    const auto found = [&] {
      if (stop_) return true;
      kind = next_kind();
      return kind != nullptr;
    };
    if (started) {
      started = false;
      Kind& own = kinds_[home];
      if (own.busy < own.helpers && own.work->waiting() > 0) kind = &own;
      if (kind == nullptr && !stop_) {
        ++idle_;
        do {
          work_ready_.wait(lock);
        } while (!found());
        --idle_;
      }
    } else if (!found()) {
      ++idle_;
      work_ready_.wait(lock, found);
      --idle_;
    }
    if (stop_) return;
    ++kind->busy;
    // The one woken may have taken a piece of another kind than it was woken for: the wake rule
    // again for the other kinds' waiting pieces. Not for its own kind: the pieces of a kind are
    // woken for where they are handed out, and a helper waking the next one for the same work
    // would wake every helper at once, all of them then contending for the lock.
    const bool wake = std::any_of(kinds_.begin(), kinds_.end(), [&](Kind& other) {
      return &other != kind && other.helpers > 0 && wake_for(other);
    });
    if (wake) work_ready_.notify_one();
    const bool works_on = kind->work->do_one(lock, helper);
    --kind->busy;
    if (!works_on) {
      // This helper is gone for that kind: one fewer may work on it.
      --kind->helpers;
      return;
    }
  }
}

void HelperPool::stop() {
  {
    std::lock_guard lock(lock_);
    stop_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace scanwerk::posix
