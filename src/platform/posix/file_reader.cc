#include "platform/posix/file_reader.h"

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
  // Only a regular file is opened for reading: a FIFO or a device in its place is never opened.
  struct stat info;
  const int fd = open_regular_path(path, info);
  if (fd < 0) raise_failure(-2);
  open_checked(fd, info);
}

void FileReader::open_checked(int fd, const struct stat& info) {
  close();
  drop_before_reading(fd, info, policy_);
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
      raise_failure(-13);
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

void FileReader::close() {
  if (fd_ >= 0) {
    if (policy_.drop) drop_after_reading(fd_);
    ::close(fd_);
    fd_ = -1;
  }
  at_end_ = false;
}

}  // namespace scanwerk::posix
