#include "platform/posix/path_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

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
  if (piece.empty()) piece = ".";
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

}  // namespace scanwerk::posix
