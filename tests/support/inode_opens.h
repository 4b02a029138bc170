// The opens of chosen inodes, as the kernel reports them (inotify's IN_OPEN on the inode itself):
// a watch stays with its inode whatever name it has later, so a FIFO or a device node renamed in
// place of a listed file is still watched. Looking a name up as a path only (O_PATH) is no open.
#pragma once

#include <string>

namespace scanwerk::testing {

class InodeOpens {
 public:
  InodeOpens();
  ~InodeOpens();
  InodeOpens(const InodeOpens&) = delete;
  InodeOpens& operator=(const InodeOpens&) = delete;

  // Watches the inode `path` names (not followed when a link). False when it cannot be watched.
  bool watch(const std::string& path);
  // Opens of the watched inodes so far, by anyone.
  int count();

 private:
  int fd_ = -1;
  int opens_ = 0;
};

// A character device node at `path` like /dev/null (major 1, minor 3): opening it runs the
// driver's open code, harmless for this one. False when device nodes cannot be made here.
bool make_null_device(const std::string& path);

}  // namespace scanwerk::testing
