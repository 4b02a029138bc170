#include "platform/posix/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/failure.h"
#include "platform/posix/path_open.h"

namespace scanwerk::posix {

namespace {
constexpr std::size_t kPageBytes = 4096;
}  // namespace

FileReader::FileReader(CachePolicy policy) : policy_(policy) {
  void* memory = nullptr;
  if (posix_memalign(&memory, kPageBytes, kRequestBytes) != 0) throw std::bad_alloc();
  buffer_ = static_cast<std::byte*>(memory);
}

FileReader::~FileReader() {
  close();
  std::free(buffer_);
}

void FileReader::open(const std::string& path, int ready_fd) {
  close();
  if (ready_fd >= 0) {
    fd_ = ready_fd;
    file_offset_ = 0;
    buffer_begin_ = buffer_end_ = 0;
    at_end_ = false;
    return;
  }
  // O_NONBLOCK: should a FIFO have taken the file's place, opening it must not wait for a
  // writer. O_NOFOLLOW: a link is not followed.
  int fd = open_path(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) raise_failure(-2);
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    raise_failure(-2);
  }
  drop_before_reading(fd, info, policy_);
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  fd_ = fd;
  file_offset_ = 0;
  buffer_begin_ = buffer_end_ = 0;
  at_end_ = false;
}

bool FileReader::refill(std::size_t wanted) {
  buffer_begin_ = buffer_end_ = 0;
  if (at_end_) return false;
  ssize_t got;
  do {
    got = pread(fd_, buffer_, kRequestBytes, file_offset_);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && wanted < kRequestBytes) {
    // The large request failed somewhere; the piece now wanted fails only when its own bytes
    // cannot be read.
    do {
      got = pread(fd_, buffer_, wanted, file_offset_);
    } while (got < 0 && errno == EINTR);
  }
  if (got < 0) raise_failure(-13);
  if (got == 0) {
    at_end_ = true;
    return false;
  }
  buffer_end_ = static_cast<std::size_t>(got);
  file_offset_ += got;
  return true;
}

std::int64_t FileReader::read(std::span<std::byte> dest) {
  if (fd_ < 0) raise_failure(-13);
  std::size_t done = 0;
  while (done < dest.size()) {
    if (buffer_begin_ == buffer_end_ && !refill(dest.size() - done)) break;
    std::size_t n = std::min(buffer_end_ - buffer_begin_, dest.size() - done);
    std::memcpy(dest.data() + done, buffer_ + buffer_begin_, n);
    buffer_begin_ += n;
    done += n;
  }
  return static_cast<std::int64_t>(done);
}

void FileReader::close() {
  if (fd_ >= 0) {
    if (policy_.drop) drop_after_reading(fd_);
    ::close(fd_);
    fd_ = -1;
  }
  buffer_begin_ = buffer_end_ = 0;
  at_end_ = false;
}

}  // namespace scanwerk::posix
