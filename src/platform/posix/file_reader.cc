#include "platform/posix/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/posix/path_open.h"

namespace scanwerk::posix {

FileReader::FileReader(CachePolicy policy) : policy_(policy) {}

FileReader::~FileReader() {
  close();
}

void FileReader::open(const std::string& path, int ready_fd) {
  close();
  if (ready_fd >= 0) {
    fd_ = ready_fd;
    file_offset_ = 0;
    at_end_ = false;
    return;
  }
  // O_NONBLOCK: should a FIFO have taken the file's place, opening it must not wait for a
  // writer. O_NOFOLLOW: a link is not followed.
  int fd = open_path(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw Failure{-2, errno};
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    raise_failure(-2);
  }
  open_checked(fd, info);
}

void FileReader::open_checked(int fd, const struct stat& info) {
  close();
  drop_before_reading(fd, info, policy_);
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0 && (fl & O_NONBLOCK) != 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  fd_ = fd;
  file_offset_ = 0;
  at_end_ = false;
}

std::int64_t FileReader::read(std::span<std::byte> dest) {
  if (fd_ < 0) raise_failure(-13);
  std::size_t done = 0;
  while (done < dest.size() && !at_end_) {
    const ssize_t got = pread(fd_, dest.data() + done, dest.size() - done, file_offset_);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Failure{-13, errno, file_offset_};
    }
    if (got == 0) {
      at_end_ = true;
      break;
    }
    done += static_cast<std::size_t>(got);
    file_offset_ += got;
  }
  return static_cast<std::int64_t>(done);
}

bool FileReader::seek(std::int64_t offset) {
  if (fd_ < 0 || offset < 0) return false;
  file_offset_ = offset;
  at_end_ = false;
  return true;
}

void FileReader::close() {
  if (fd_ >= 0) {
    if (policy_.drop) drop_after_reading(fd_);
    ::close(fd_);
    fd_ = -1;
  }
  at_end_ = false;
}

}  // namespace scanwerk::posix
