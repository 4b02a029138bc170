#include "platform/posix/path_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace scanwerk::posix {

namespace {

// Longest piece handed to one call, terminating zero not counted.
constexpr std::size_t kPieceBytes = PATH_MAX - 1;

int open_long(const std::string& path, int flags) {
  std::string piece;
  int dir = AT_FDCWD;
  std::size_t start = 0;
  if (path[0] == '/') {
    dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    start = 1;
  }
  auto close_dir = [&] {
    if (dir >= 0) {
      int saved = errno;
      close(dir);
      errno = saved;
    }
  };
  while (path.size() - start > kPieceBytes) {
    // The longest prefix of the rest that ends before a "/" and fits.
    std::size_t cut = path.rfind('/', start + kPieceBytes);
    if (cut == std::string::npos || cut <= start) {
      close_dir();
      errno = ENAMETOOLONG;
      return -1;
    }
    piece.assign(path, start, cut - start);
    int next = openat(dir, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      close_dir();
      return -1;
    }
    close_dir();
    dir = next;
    start = cut + 1;
    while (start < path.size() && path[start] == '/') ++start;
  }
  piece.assign(path, start, std::string::npos);
  // push_back: assigning "." makes GCC 12 warn falsely (-Wrestrict) in a Release build.
  if (piece.empty()) piece.push_back('.');
  int fd = openat(dir, piece.c_str(), flags);
  close_dir();
  return fd;
}

}  // namespace

int open_path(const std::string& path, int flags) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (path.size() <= kPieceBytes) return open(path.c_str(), flags);
  return open_long(path, flags);
}

namespace {

bool same_filesystem(int fd, dev_t device) {
  struct stat info;
  return fstat(fd, &info) == 0 && info.st_dev == device;
}

void close_keeping_errno(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// Name by name: every folder on the way opened with O_NOFOLLOW relative to the one before, the
// last name with the caller's flags and O_NOFOLLOW.
int open_name_by_name(int dirfd, std::string_view relative, int flags, BeneathRules rules) {
  struct stat start;
  if (!rules.cross_mounts && fstat(dirfd, &start) != 0) return -1;
  std::string name;
  int at = dirfd;
  auto let_go = [&] {
    if (at != dirfd) close_keeping_errno(at);
  };
  std::size_t begin = 0;
  for (;;) {
    while (begin < relative.size() && relative[begin] == '/') ++begin;
    std::size_t end = relative.find('/', begin);
    if (end == std::string_view::npos) end = relative.size();
    std::size_t next = end;
    while (next < relative.size() && relative[next] == '/') ++next;
    const bool last = next >= relative.size();
    name.assign(relative.substr(begin, end - begin));
    if (name.empty()) name.push_back('.');  // not name = ".": as above
    if (name == "..") {
      let_go();
      errno = EXDEV;
      return -1;
    }
    int fd = last ? openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC)
                  : openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      let_go();
      return -1;
    }
    if (!rules.cross_mounts && !same_filesystem(fd, start.st_dev)) {
      close(fd);
      let_go();
      errno = EXDEV;
      return -1;
    }
    let_go();
    if (last) return fd;
    at = fd;
    begin = next;
  }
}

}  // namespace

int open_beneath(int dirfd, std::string_view relative, int flags, BeneathRules rules) {
  if (relative.empty() || relative.front() == '/') {
    errno = EXDEV;
    return -1;
  }
  if (!rules.name_by_name && relative.size() < PATH_MAX) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    if (!rules.cross_mounts) how.resolve |= RESOLVE_NO_XDEV;
    const std::string path(relative);
    long fd = -1;
    // EAGAIN: a rename raced the lookup; a few more tries, then the other way.
    for (int tries = 0; tries < 16; ++tries) {
      fd = syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
      if (fd >= 0 || errno != EAGAIN) break;
    }
    // Kernels before 5.6 (ENOSYS) and filters that refuse the call (EPERM) take the other way.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != EAGAIN)) {
      return static_cast<int>(fd);
    }
  }
  return open_name_by_name(dirfd, relative, flags, rules);
}

namespace {

bool is_listed_file(const struct stat& info, const ListedFile* listed) {
  return S_ISREG(info.st_mode) &&
         (listed == nullptr ||
          (static_cast<std::uint64_t>(info.st_dev) == listed->device &&
           (listed->inode == 0 || static_cast<std::uint64_t>(info.st_ino) == listed->inode)));
}

// A regular file in two steps: `lookup(O_PATH)` finds it without opening it, and only a file that
// passes the check is opened for reading through its descriptor's entry in /proc/self/fd (the
// very inode the lookup found, whatever its name names by then). Without /proc (the reopen fails
// with ENOENT, which it cannot for a descriptor that is open) `lookup` opens it for reading
// with O_NONBLOCK, and the check comes after the open.
template <typename Lookup>
int open_regular(Lookup lookup, bool without_proc, int descriptors, const ListedFile* listed,
                 struct stat& info) {
  if (!without_proc) {
    const int path_fd = lookup(O_PATH);
    if (path_fd < 0) return -1;
    if (fstat(path_fd, &info) != 0 || !is_listed_file(info, listed)) {
      close(path_fd);
      errno = ESTALE;
      return -1;
    }
    constexpr char kFolder[] = "/proc/self/fd/";
    char link[sizeof kFolder + 12];
    std::snprintf(link, sizeof link, "%s%d", kFolder, path_fd);
    const int fd = descriptors >= 0 ? openat(descriptors, link + sizeof kFolder - 1,
                                             O_RDONLY | O_CLOEXEC | O_NOCTTY)
                                    : open(link, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    const int error = errno;
    close(path_fd);
    errno = error;
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  const int fd = lookup(O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  if (fstat(fd, &info) != 0 || !is_listed_file(info, listed)) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  // Reads wait for the medium again.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int open_regular_beneath(int dirfd, std::string_view relative, BeneathRules rules,
                         const ListedFile* listed, struct stat& info) {
  return open_regular([&](int flags) { return open_beneath(dirfd, relative, flags, rules); },
                      rules.without_proc, rules.descriptors, listed, info);
}

int open_regular_path(const std::string& path, struct stat& info) {
  return open_regular([&](int flags) { return open_path(path, flags | O_NOFOLLOW | O_CLOEXEC); },
                      false, -1, nullptr, info);
}

}  // namespace scanwerk::posix
