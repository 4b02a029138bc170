// Opening by path: by the user's path without the system's limit on the length of one path
// argument, and below a folder already held, without ever leaving it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace scanwerk::posix {

// open(2) of `path` with `flags`. A path longer than the system takes in one call is opened
// folder by folder (each step a prefix that fits, relative to the one before), so a deep tree
// stays reachable; no more than two descriptors are open at any moment. Returns the descriptor
// or -1 with errno set.
int open_path(const std::string& path, int flags);

// How open_beneath may resolve.
struct BeneathRules {
  // Into another filesystem mounted on the way (otherwise EXDEV).
  bool cross_mounts = false;
  // Name by name with openat(2) and O_NOFOLLOW even where openat2(2) exists: the way taken on
  // kernels without it (before 5.6), chosen here so that tests walk it too.
  bool name_by_name = false;
  // Files opened for reading by name with O_NONBLOCK and checked after the open, as where /proc
  // is missing (see open_regular_beneath): for tests of that way.
  bool without_proc = false;
  // /proc/self/fd held open (O_PATH) by the caller, through which open_regular_beneath opens a
  // file again for reading (one name to look up instead of four); -1: by the whole path.
  int descriptors = -1;
};

// Opens `relative` (names joined by "/") below the folder `dirfd` with `flags`: no symbolic link
// is followed in any part of it (ELOOP, or ENOTDIR for a folder on the way), no magic link of
// /proc, no ".." and no absolute path lead outside `dirfd` (EXDEV), and unless the rules allow
// it no other filesystem is entered (EXDEV). openat2(2) with RESOLVE_BENEATH,
// RESOLVE_NO_SYMLINKS, RESOLVE_NO_MAGICLINKS and RESOLVE_NO_XDEV where the kernel has it, else
// name by name. Returns the descriptor or -1 with errno set.
int open_beneath(int dirfd, std::string_view relative, int flags, BeneathRules rules);

// The file a listing saw, which an open must meet again.
struct ListedFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;  // 0: not compared (the filesystem's numbers are not stable)
};

// Opens `relative` below the folder `dirfd` for reading, but only when it names a regular file
// (and, when `listed` is not null, the file the listing saw); a link, a FIFO, a socket, a device
// or another file in its place is never opened for reading: -1 with errno ESTALE. The name is
// looked up as a path only (open_beneath with O_PATH, which runs no device's open code and waits
// for no writer of a FIFO), the descriptor checked with fstat, and that very file opened for
// reading through /proc/self/fd. Where /proc is missing (or the rules say `without_proc`) the
// name is opened for reading at once, with O_NONBLOCK so that a FIFO does not wait, and checked
// after the open. `info` receives the file's fstat. Returns the descriptor (blocking reads) or
// -1 with errno set.
int open_regular_beneath(int dirfd, std::string_view relative, BeneathRules rules,
                         const ListedFile* listed, struct stat& info);

// The same for a whole path (open_path, no link followed in its last name): a regular file only.
int open_regular_path(const std::string& path, struct stat& info);

}  // namespace scanwerk::posix
