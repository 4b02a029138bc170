#include "platform/posix/descriptor_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace scanwerk::posix {

DescriptorBudget budget_for(std::size_t open_files) {
  if (open_files >= kMostDescriptors) return DescriptorBudget{};
  const std::size_t free = open_files > kOwnDescriptors ? open_files - kOwnDescriptors : 0;
  DescriptorBudget budget;
  // Below the full bounds other devices are not read on readers of their own: the walk's own
  // device keeps what the limit leaves.
  budget.device_folders = 0;
  // Half for the folders of the path (the start folder and the deepest one at the least), the
  // rest shared by the listing ahead and the read-ahead.
  budget.held_folders = std::clamp<std::size_t>(free / 2, 2, kHeldFolders);
  budget.held_from_top = std::max<std::size_t>(1, budget.held_folders / 4);
  const std::size_t rest = free > budget.held_folders ? free - budget.held_folders : 0;
  // A slot costs its folder, a node's copy and two helpers' descriptors at most (and the warmed
  // folder's copy one in all); a file ahead itself, its folder's copy and a helper's.
  // A file waiting for its drop costs its own descriptor.
  const std::size_t listing_share = rest * 2 / 5;
  const std::size_t ahead_share = rest * 2 / 5;
  budget.listing_slots =
      std::min(ListingsAhead::kSlots, listing_share > 0 ? (listing_share - 1) / 4 : 0);
  budget.ahead_files = std::min(ReadAhead::kAheadFiles, ahead_share / 3);
  budget.dropping_files = std::min(DropAfterRead::kFiles, rest - listing_share - ahead_share);
  return budget;
}

std::size_t raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return open_file_limit();
}

std::size_t open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > std::numeric_limits<std::size_t>::max()) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace scanwerk::posix
