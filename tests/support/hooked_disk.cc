/*
 * Runs the test's hooks before the inner disk does its own work, so a hook can still change what
 * the disk then finds.
 */
#include "support/hooked_disk.h"

namespace scanwerk::testing {

int HookedDisk::find_first(const std::string& pattern, std::uint8_t attribute_mask,
                           const EntryId& listed_as) {
  // Counted before the refusal check, so a refused listing uses up a call number too.
  const int call = ++listings_[pattern];
  if (before_find_first) before_find_first(pattern, call);
  if (refuse_listing && refuse_listing(pattern)) return 3;
  return inner_.find_first(pattern, attribute_mask, listed_as);
}

void HookedDisk::open_read(const std::string& path) {
  if (before_open_read) before_open_read(path);
  inner_.open_read(path);
  // Both are only there for the call to fill.
  std::array<std::uint8_t, 16> digest{};
  std::int64_t bytes = 0;
  if (inner_.read_ahead_whole(digest, bytes)) read_ahead_opens.push_back(path);
}

std::int64_t HookedDisk::read(std::span<std::byte> dest) {
  ++reads;
  clock_.now_ms += ms_per_read;
  return inner_.read(dest);
}

void HookedDisk::close() {
  ++closes;
  inner_.close();
}

}  // namespace scanwerk::testing
