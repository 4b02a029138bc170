/*
 * Gathers opens through one non-blocking inotify queue that watch adds inodes to and count
 * empties.
 */
#include "support/inode_opens.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace scanwerk::testing {

InodeOpens::InodeOpens() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

InodeOpens::~InodeOpens() {
  if (fd_ >= 0) ::close(fd_);
}

bool InodeOpens::watch(const std::string& path) {
  return fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_DONT_FOLLOW) >= 0;
}

int InodeOpens::count() {
  alignas(inotify_event) char buffer[4096];
  // Ends when the queue is drained or fd_ is invalid; opens_ keeps the total across calls.
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_OPEN) != 0) ++opens_;
      // Events vary in length: len bytes of name may follow the fixed header.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return opens_;
}

bool make_null_device(const std::string& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

}  // namespace scanwerk::testing
