/*
 * Keeps one file at a time, either a descriptor read with pread or just a byte count for a file
 * read elsewhere. Every open goes through close first, which settles the previous descriptor and
 * resets whole_bytes_, the field that decides which way read works. read advances file_offset_,
 * and close uses it with dropped_to_ to choose who drops the remaining pages.
 */
#include "platform/posix/file_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/failure.h"
#include "platform/posix/path_open.h"

namespace scanwerk::posix {

FileReader::FileReader(CachePolicy policy, DropAfterRead* behind)
    : policy_(policy), behind_(behind) {}

FileReader::~FileReader() {
  close();
}

void FileReader::open(const std::string& path, int ready_fd, const struct stat* ready_info) {
  close();
  if (ready_fd >= 0) {
    // No drop_before_reading here: it would discard the data already being read ahead.
    fd_ = ready_fd;
    file_offset_ = 0;
    dropped_to_ = 0;
    at_end_ = false;
    info_known_ = ready_info != nullptr;
    if (info_known_) info_ = *ready_info;
    return;
  }
  // Only a regular file is opened for reading: a FIFO or a device in its place is never opened.
  struct stat info;
  const int fd = open_regular_path(path, info);
  if (fd < 0) throw Failure{-2, errno};
  open_checked(fd, info);
}

void FileReader::open_checked(int fd, const struct stat& info) {
  close();
  drop_before_reading(fd, info, policy_);
  fd_ = fd;
  file_offset_ = 0;
  dropped_to_ = 0;
  at_end_ = false;
  info_ = info;
  info_known_ = true;
}

void FileReader::open_read_whole(const struct stat& info, std::int64_t bytes) {
  close();
  // A negative count becomes 0, since -1 marks a file that is not read whole.
  whole_bytes_ = std::max<std::int64_t>(bytes, 0);
  file_offset_ = 0;
  dropped_to_ = 0;
  at_end_ = false;
  info_ = info;
  info_known_ = true;
}

std::int64_t FileReader::read(std::span<std::byte> dest) {
  if (whole_bytes_ >= 0) {
    // With 100 bytes in all and offset 80, a 64-byte dest gets 20; after a seek to 150 the
    // difference is -50 and the result 0.
    const std::int64_t got = std::clamp<std::int64_t>(whole_bytes_ - file_offset_, 0,
                                                      static_cast<std::int64_t>(dest.size()));
    file_offset_ += got;
    return got;
  }
  if (fd_ < 0) raise_failure(-13);
  std::size_t done = 0;
  while (done < dest.size() && !at_end_) {
    // pread takes its offset explicitly, so seek only has to set file_offset_. Short reads loop
    // until dest is full or the file ends.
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
  drop_behind_read(fd_, file_offset_, dropped_to_, policy_);
  return static_cast<std::int64_t>(done);
}

bool FileReader::seek(std::int64_t offset) {
  if (!is_open() || offset < 0) return false;
  file_offset_ = offset;
  at_end_ = false;
  return true;
}

void FileReader::close() {
  if (fd_ >= 0) {
    // A file of 3 MiB dropped up to 2.5 MiB has 0.5 MiB left and qualifies. The larger of size and
    // offset covers a file that grew while being read; without an fstat the amount is unknown and
    // the file stays here.
    const bool few_left =
        info_known_ &&
        std::max<std::int64_t>(info_.st_size, file_offset_) - dropped_to_ <= kHandedOverBytes;
    if (!policy_.drop) {
      ::close(fd_);
    } else if (behind_ == nullptr || !few_left || !behind_->hand_over(fd_)) {
      // Reached also when hand_over refuses; once it accepts, the descriptor belongs to the helper
      // and must not be closed here.
      drop_after_reading(fd_);
      ::close(fd_);
    }
    fd_ = -1;
  }
  whole_bytes_ = -1;
  at_end_ = false;
  info_known_ = false;
}

}  // namespace scanwerk::posix
