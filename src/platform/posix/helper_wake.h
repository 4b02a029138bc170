// When to wake a sleeping helper of a pool (the read-ahead's, the listing ahead's) for work just
// handed out: a helper at work takes one waiting piece after the other, and another one is woken
// only when kWakeBatch pieces wait for each helper that would then be at work, so that small
// pieces (small files, empty folders) do not cost a wake-up each.
#pragma once

#include <algorithm>
#include <cstddef>

namespace scanwerk::posix {

inline constexpr std::size_t kWakeBatch = 4;

// `helpers` started, `idle` of them asleep waiting for work, `waiting` pieces not yet taken.
inline bool wake_a_helper(std::size_t helpers, std::size_t idle, std::size_t waiting) {
  const std::size_t busy = helpers - std::min(idle, helpers);
  return idle > 0 && waiting >= kWakeBatch * (busy + 1);
}

}  // namespace scanwerk::posix
