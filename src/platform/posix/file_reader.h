// Reading one file: large requests to the system into a page-aligned buffer, handed out in the
// pieces the caller asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/posix/page_cache.h"

namespace scanwerk::posix {

class FileReader {
 public:
  // Bytes asked of the system by one request.
  static constexpr std::size_t kRequestBytes = std::size_t{1} << 20;

  // Allocates the request buffer; throws std::bad_alloc when there is no memory. The policy says
  // whether a file's cached pages are dropped before and after it is read.
  explicit FileReader(CachePolicy policy = {});
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens a regular file for reading; throws Failure{-2} on every failure (also when the name
  // no longer names a regular file: a link, a FIFO or a device is never opened for reading).
  // An open file is closed first. `ready_fd`, when not -1: the file opened already by the
  // read-ahead, a regular file whose cached pages were dropped and whose data is on its way; it
  // is taken over and read instead of opening `path` again.
  void open(const std::string& path, int ready_fd = -1);
  // Copies the next dest.size() bytes of the file into dest; fewer only at the end of the file.
  // Throws Failure{-13} when any byte of the piece cannot be read; the bytes before it in the
  // same request are not lost, and bytes after the piece never decide its fate.
  std::int64_t read(std::span<std::byte> dest);
  // Closes the file; under the dropping policy its pages leave the cache again.
  void close();
  bool is_open() const { return fd_ >= 0; }

 private:
  // Refills the buffer with the next request; false at the end of the file.
  bool refill(std::size_t wanted);

  CachePolicy policy_;
  std::byte* buffer_ = nullptr;
  int fd_ = -1;
  std::int64_t file_offset_ = 0;  // offset of the byte after the buffered ones
  std::size_t buffer_begin_ = 0;  // first buffered byte not yet handed out
  std::size_t buffer_end_ = 0;    // end of the buffered bytes
  bool at_end_ = false;
};

}  // namespace scanwerk::posix
