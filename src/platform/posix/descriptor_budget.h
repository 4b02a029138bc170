// How many descriptors the disk service may hold at once, sized from the process's limit of open
// files (RLIMIT_NOFILE): the folders of the current path it holds, the listing ahead's and the
// read-ahead's. Under a low limit each of them gets a share, and below its least share a part
// works not at all (the walk opens and lists everything itself), so that the walk's own opens
// never fail for want of a descriptor.
#pragma once

#include <cstddef>

#include "platform/posix/device_readers.h"
#include "platform/posix/drop_after_read.h"
#include "platform/posix/listings_ahead.h"
#include "platform/posix/read_ahead.h"

namespace scanwerk::posix {

// Folders of the current path held open at most: the first kHeldFromTop levels below the start
// and the deepest ones. A level between the two groups is opened again, name by name from the
// deepest held one above, when the walk comes back to it.
inline constexpr std::size_t kHeldFolders = 256;
inline constexpr std::size_t kHeldFromTop = 64;
// The listing ahead's at most: a folder per slot, a copy of each node's folder and of the folder
// the walk lists (warmed), the copies of nodes dropped while a helper still lists below them, and
// a folder each helper warms.
inline constexpr std::size_t kListingAheadDescriptors =
    ListingsAhead::kSlots + ListingsAhead::kNodes + 1 + 2 * ListingsAhead::kHelpers;
// The read-ahead's at most: its files, a copy of the folder of each, and a file each helper
// opens for a job forgotten meanwhile.
inline constexpr std::size_t kReadAheadDescriptors =
    2 * ReadAhead::kAheadFiles + ReadAhead::kHelpers;
// Other devices' readers': a copy of the folder of the files they are given, the file each
// reader reads, and for each device's subtree walked whole its folder, the folder it lists and
// the copy of its parent kept until the walk starts.
inline constexpr std::size_t kDeviceReaderDescriptors =
    DeviceReaders::kFolders + DeviceReaders::kDevices + 3 * DeviceReaders::kDevices;
// Files read and waiting for their pages to be dropped.
inline constexpr std::size_t kDropAfterReadDescriptors = DropAfterRead::kFiles;
// The program's own beside the disk service's: the standard files, the front end's (terminal,
// display connection, message bus, fonts, clipboard), the file being read, a folder opened again
// or listed afresh, the mount table read at the start.
inline constexpr std::size_t kOwnDescriptors = 24;
// All of them: what the usual limit of 1,024 open files must hold for the full bounds.
inline constexpr std::size_t kMostDescriptors = kHeldFolders + kListingAheadDescriptors +
                                                kReadAheadDescriptors + kDeviceReaderDescriptors +
                                                kDropAfterReadDescriptors + kOwnDescriptors;
static_assert(kMostDescriptors ==
              256 + (64 + 64 + 1 + 16) + (128 + 8) + (64 + 16 + 3 * 16) + 64 + 24);
static_assert(kMostDescriptors <= 1024, "the full bounds fit the usual limit of open files");

struct DescriptorBudget {
  std::size_t held_folders = kHeldFolders;
  std::size_t held_from_top = kHeldFromTop;
  // Folders listed ahead at once (and nodes, and helpers, at most as many); 0: none.
  std::size_t listing_slots = ListingsAhead::kSlots;
  // Files opened ahead at once (and helpers, at most as many); 0: none.
  std::size_t ahead_files = ReadAhead::kAheadFiles;
  // Files waiting for their pages to be dropped at once; 0: each is dropped when it is closed.
  std::size_t dropping_files = DropAfterRead::kFiles;
  // Folders whose files other devices' readers hold at once; 0: the walk reads every device.
  std::size_t device_folders = DeviceReaders::kFolders;
};

// The budget under a limit of `open_files` descriptors.
DescriptorBudget budget_for(std::size_t open_files);
// Raises the soft limit of open files to the hard one and returns it, as servers do at start-up
// (the usual soft limit of 1,024 exists for programs that still use select(2)).
std::size_t raise_open_file_limit();
// The soft limit of open files now.
std::size_t open_file_limit();

}  // namespace scanwerk::posix
