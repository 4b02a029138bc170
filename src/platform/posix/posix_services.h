// The POSIX services: directory search, file reading, timer and date.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/services.h"

namespace scanwerk {

// One folder's listing looks at this many directory records, and bytes of names, at most: past
// them (a filesystem that lists without end) the folder counts as one that cannot be listed.
inline constexpr std::size_t kListingEntriesBound = 10'000'000;
inline constexpr std::size_t kListingNameBytesBound = std::size_t{1} << 30;

struct PosixDiskOptions {
  // Files are read through the page cache; by default each file's cached pages are dropped
  // before and after it is read (page_cache.h).
  bool keep_page_cache = false;
  // The read-ahead also on FUSE filesystems, where it is off otherwise.
  bool read_ahead_on_fuse = false;
  // Into folders on which another filesystem is mounted (SCANWERK_MOUNTS=cross); otherwise they
  // are not part of the tree, as with `du -x`.
  bool cross_mounts = false;
  // Opens below the start folder name by name (openat and O_NOFOLLOW), as on kernels without
  // openat2: for tests of that way.
  bool name_by_name = false;
  // The folders the walk enters next are opened and listed ahead of it by helper threads
  // (listings_ahead.h); off, each folder is opened and listed at the moment the walk enters it.
  bool list_ahead = true;
  // Files are opened for reading by name with O_NONBLOCK and checked after the open, as where
  // /proc is missing, instead of being looked up first and opened through /proc/self/fd: for
  // tests of that way.
  bool without_proc = false;
  // The bounds of one folder's listing (tests lower them), and the stop request that ends a
  // listing before its end (find_first then gives kSearchStopped); null: none ends one.
  std::size_t listing_entries = kListingEntriesBound;
  std::size_t listing_name_bytes = kListingNameBytesBound;
  std::function<bool()> stop_requested = nullptr;
  // Whether a stop of the run was asked for (nullptr: never). A wait of the program for a
  // helper thread ends once it answers true.
  bool (*stop_asked)() = nullptr;
  // The limit of open files that the descriptors held by the disk service are sized from
  // (descriptor_budget.h); 0: the process's own (RLIMIT_NOFILE) when the disk service is made.
  std::size_t open_file_limit = 0;
  // No helper threads: the listing ahead and the read-ahead do each piece of work on the walk's
  // thread at the moment it is handed out, so that what happens when depends on no timing (for
  // tests of their order).
  bool in_line_helpers = false;
  // A file on another device than the one the walk reads is read whole ahead by that device's
  // reader thread (device_readers.h), so that the devices of a tree are read at the same time;
  // off, the walk reads every device itself, one after the other.
  bool read_other_devices = true;
};

// The disk service reads files from the medium, not from the page cache (unless told to keep
// it), and reads ahead of the program on the next files of a folder.
std::unique_ptr<DiskService> make_posix_disk(const PosixDiskOptions& options = {});
std::unique_ptr<ClockService> make_posix_clock();

}  // namespace scanwerk
