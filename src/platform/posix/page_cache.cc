#include "platform/posix/page_cache.h"

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <fstream>

namespace scanwerk::posix {

namespace {

// A centisecond figure from /proc/sys/vm, or `fallback` when it cannot be read.
std::int64_t vm_centisecs(const char* name, std::int64_t fallback) {
  std::ifstream in(std::string("/proc/sys/vm/") + name);
  std::int64_t value = 0;
  if (in >> value && value >= 0) return value;
  return fallback;
}

std::int64_t latest_change_s(const struct stat& info) {
  return std::max<std::int64_t>(info.st_mtim.tv_sec, info.st_ctim.tv_sec);
}

}  // namespace

CachePolicy cache_policy(bool keep_page_cache) {
  CachePolicy policy;
  policy.drop = !keep_page_cache;
  // Dirty pages are written once they are older than the expiry, by a flusher that wakes every
  // writeback interval; twice that, and never less than a minute, covers a busy system.
  const std::int64_t expire = vm_centisecs("dirty_expire_centisecs", 3000);
  const std::int64_t writeback = vm_centisecs("dirty_writeback_centisecs", 500);
  policy.dirty_window_s = std::max<std::int64_t>(60, 2 * (expire + writeback) / 100);
  return policy;
}

void drop_before_reading(int fd, const struct stat& info, const CachePolicy& policy) {
  if (!policy.drop) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // A file changed just now, or one whose time lies in the future: its newest pages may not be
  // on the medium yet. Writing them is the only way to read them from there.
  if (now.tv_sec - latest_change_s(info) < policy.dirty_window_s) {
    sync_file_range(
        fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

void drop_behind_read(int fd, std::int64_t read_to, std::int64_t& dropped_to,
                      const CachePolicy& policy) {
  if (!policy.drop || read_to - dropped_to < policy.drop_behind_bytes) return;
  constexpr std::int64_t kFolioBytes = std::int64_t{2} << 20;
  const std::int64_t to = read_to / kFolioBytes * kFolioBytes;
  if (to > dropped_to) posix_fadvise(fd, dropped_to, to - dropped_to, POSIX_FADV_DONTNEED);
  dropped_to = to;
}

void drop_after_reading(int fd) {
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace scanwerk::posix
