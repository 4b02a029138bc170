// Reading from the medium rather than from the page cache: a file's cached pages are dropped
// before it is read (pages still waiting to be written are written first, or the read would
// take them from memory) and after, so that a test-read neither reads old copies nor pushes the
// data of other programs out of memory.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace scanwerk::posix {

struct CachePolicy {
  // False when the page cache is kept: files are read through the cache, nothing is dropped.
  bool drop = true;
  // A file changed less than this many seconds ago may still have pages waiting to be written;
  // only such a file has them written out before its cache is dropped.
  std::int64_t dirty_window_s = 60;
  // While a file is read, its pages behind the read are dropped each time this many bytes have
  // been read since the last drop, so that a file larger than memory does not fill the cache
  // with itself (and push out every other program's data) before it is closed.
  std::int64_t drop_behind_bytes = std::int64_t{64} << 20;
};

// The policy for a disk: the page cache kept or not, and the kernel's writeback intervals, read
// now.
CachePolicy cache_policy(bool keep_page_cache);

// Makes the next read of the open file `fd` come from the medium: writes the pages that wait to
// be written when the file changed recently (see dirty_window_s), then drops its cached pages.
// Filesystems that cannot drop (tmpfs) are read on as they are; every failure here is ignored.
void drop_before_reading(int fd, const struct stat& info, const CachePolicy& policy);

// While the open file `fd` is read in order up to `read_to`: under a dropping policy, once
// drop_behind_bytes were read past `dropped_to`, drops the pages behind the read and moves
// `dropped_to` on. The range ends on a boundary of the cache's largest folios (2 MiB, aligned to
// their size), since a folio only partly inside the range stays.
void drop_behind_read(int fd, std::int64_t read_to, std::int64_t& dropped_to,
                      const CachePolicy& policy);

// Drops the pages the read put into the cache.
void drop_after_reading(int fd);

}  // namespace scanwerk::posix
