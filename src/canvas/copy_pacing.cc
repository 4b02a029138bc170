#include "canvas/copy_pacing.h"

#include <chrono>

namespace scanwerk {

namespace {

// The canvas counts as finished once it has not changed for this long; a graph step draws in
// well under a millisecond. Changes that go on and on are shown at least this often.
constexpr std::int64_t kQuietNs = 15'000'000;
constexpr std::int64_t kLongestLagNs = 250'000'000;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool CopyPacing::note_change() {
  const std::int64_t now = now_ns();
  last_change_ns_.store(now);
  if (changed_.load()) return false;
  first_change_ns_.store(now);
  changed_.store(true);
  return true;
}

bool CopyPacing::settled() const {
  const std::int64_t time = now_ns();
  return time - last_change_ns_.load() >= kQuietNs ||
         time - first_change_ns_.load() >= kLongestLagNs;
}

}  // namespace scanwerk
