// Reading one file: each piece the caller asks for is read by the system straight into the
// caller's buffer, so no byte is copied twice; a page-aligned buffer takes the system's fastest
// copy out of the page cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/posix/drop_after_read.h"
#include "platform/posix/page_cache.h"

namespace scanwerk::posix {

class FileReader {
 public:
  // A file whose cached pages are dropped after reading (under the dropping policy) and that
  // has at most this many bytes not dropped yet is handed over to `behind`, when given, to be
  // dropped and closed there; a larger one is dropped at once.
  static constexpr std::int64_t kHandedOverBytes = std::int64_t{1} << 20;

  // The policy says whether a file's cached pages are dropped before and after it is read.
  // `behind` must outlive the reader.
  explicit FileReader(CachePolicy policy = {}, DropAfterRead* behind = nullptr);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens a regular file for reading; throws Failure{-2} on every failure (also when the name
  // no longer names a regular file: a link, a FIFO or a device is never opened for reading).
  // An open file is closed first. `ready_fd`, when not -1: the file opened already by the
  // read-ahead, a regular file whose cached pages were dropped and whose data is on its way; it
  // is taken over and read instead of opening `path` again.
  // `ready_info`, when given with `ready_fd`, is that file's fstat at its open.
  void open(const std::string& path, int ready_fd = -1, const struct stat* ready_info = nullptr);
  // Takes over `fd`, a regular file the caller opened for reading (open_regular_beneath) and
  // checked; `info` is its fstat. An open file is closed first.
  void open_checked(int fd, const struct stat& info);
  // Stands for a file that its device's reader read whole ahead (DeviceReaders): nothing is open,
  // and each read delivers the bytes asked for at once, up to `bytes`, without filling dest (no
  // one but the hash looks at them, and the reader hashed them). `info` is its fstat at the
  // reader's open. An open file is closed first.
  void open_read_whole(const struct stat& info, std::int64_t bytes);
  // Whether the file stands for one read whole ahead, and how many bytes of it.
  bool read_whole() const { return whole_bytes_ >= 0; }
  std::int64_t whole_bytes() const { return whole_bytes_; }
  // Reads the next dest.size() bytes of the file into dest; fewer only at the end of the file.
  // Throws Failure{-13} when any byte of the piece cannot be read; bytes after the piece are
  // never asked for, so they never decide its fate.
  std::int64_t read(std::span<std::byte> dest);
  // The next read begins at `offset`; false when no file is open.
  bool seek(std::int64_t offset);
  // Closes the file; under the dropping policy its pages leave the cache again.
  void close();
  bool is_open() const { return fd_ >= 0 || whole_bytes_ >= 0; }
  // The open file's descriptor, -1 when none is open.
  int fd() const { return fd_; }
  // The open file's fstat at its open, where the open made one; null otherwise.
  const struct stat* info_at_open() const { return info_known_ ? &info_ : nullptr; }

 private:
  CachePolicy policy_;
  DropAfterRead* behind_;
  int fd_ = -1;
  std::int64_t file_offset_ = 0;  // offset of the next byte to read
  std::int64_t dropped_to_ = 0;   // the pages before this offset were dropped behind the read
  bool at_end_ = false;
  std::int64_t whole_bytes_ = -1;  // of a file read whole ahead; -1: a file read here
  struct stat info_ {};
  bool info_known_ = false;
};

}  // namespace scanwerk::posix
