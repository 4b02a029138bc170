// The POSIX services: directory search, file reading, timer and date.
#pragma once

#include <memory>

#include "platform/services.h"

namespace scanwerk {

// The disk service reads files from the medium, not from the page cache (SCANWERK_CACHE=keep:
// through it; read once, here), and reads ahead of the program on the next files of a folder.
std::unique_ptr<DiskService> make_posix_disk();

struct PosixDiskOptions {
  // The read-ahead also on FUSE filesystems, where it is off otherwise.
  bool read_ahead_on_fuse = false;
};
std::unique_ptr<DiskService> make_posix_disk(PosixDiskOptions options);
std::unique_ptr<ClockService> make_posix_clock();

}  // namespace scanwerk
