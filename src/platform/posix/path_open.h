// Opening by path without the system's limit on the length of one path argument.
#pragma once

#include <string>

namespace scanwerk::posix {

// open(2) of `path` with `flags`. A path longer than the system takes in one call is opened
// folder by folder (each step a prefix that fits, relative to the one before), so a deep tree
// stays reachable; no more than two descriptors are open at any moment. Returns the descriptor
// or -1 with errno set.
int open_path(const std::string& path, int flags);

}  // namespace scanwerk::posix
