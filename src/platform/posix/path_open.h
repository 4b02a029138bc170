// Opening by path: by the user's path without the system's limit on the length of one path
// argument, and below a folder already held, without ever leaving it.
#pragma once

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
};

// Opens `relative` (names joined by "/") below the folder `dirfd` with `flags`: no symbolic link
// is followed in any part of it (ELOOP, or ENOTDIR for a folder on the way), no magic link of
// /proc, no ".." and no absolute path lead outside `dirfd` (EXDEV), and unless the rules allow
// it no other filesystem is entered (EXDEV). openat2(2) with RESOLVE_BENEATH,
// RESOLVE_NO_SYMLINKS, RESOLVE_NO_MAGICLINKS and RESOLVE_NO_XDEV where the kernel has it, else
// name by name. Returns the descriptor or -1 with errno set.
int open_beneath(int dirfd, std::string_view relative, int flags, BeneathRules rules);

}  // namespace scanwerk::posix
