// The disk service on Win32.
//
// Listings: the whole listing of a folder is read with FindFirstFileExW / FindNextFileW over
// folder + "*.*" and its handle closed before the first entry is handed out, so no search
// handle stays open while the walk goes down. Reparse points (junctions, symbolic links, cloud
// files that are not local) are never followed: they come as files of size 0.
//
// Reading: the file is opened for reading only and shares read, write and delete access, so a
// program that has it open for writing does not stop the test (one that opened it without
// sharing does: the open fails, -2). The data come from the medium, not from the system's cache:
// FILE_FLAG_NO_BUFFERING with page-aligned buffers whose size (1 MiB) is a multiple of every
// sector size, and requests at offsets that are multiples of it; the last request delivers the
// file's last partial sector, which the system allows at the end of a file. The requests are
// overlapped: while the program takes one buffer's bytes, the next request is on its way, so the
// medium never waits for the program. Where a volume refuses unbuffered access, the file is read
// through the cache instead.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/failure.h"
#include "platform/win32/listing.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_services.h"

namespace scanwerk {

namespace {

// The result of find-first and find-next when the listing has no further entry (DOS's 18).
constexpr int kNoMoreEntries = 18;
constexpr DWORD kRequestBytes = 1024 * 1024;
using win32::ListedEntry;

// One file read from the first byte on, with one request always on its way while the program
// takes the bytes of the one before: two buffers of kRequestBytes, overlapped requests at
// offsets that are multiples of kRequestBytes.
class FileReader {
 public:
  FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() {
    close();
    if (buffers_ != nullptr) VirtualFree(buffers_, 0, MEM_RELEASE);
    if (done_ != nullptr) CloseHandle(done_);
  }

  void open(const std::string& path) {
    close();
    if (buffers_ == nullptr) {
      buffers_ = static_cast<std::byte*>(
          VirtualAlloc(nullptr, 2 * kRequestBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
      if (buffers_ == nullptr) raise_failure(kNoMemoryError);
    }
    if (done_ == nullptr) {
      done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (done_ == nullptr) raise_failure(kNoMemoryError);
    }
    path_ = win32::long_path(path);
    unbuffered_ = true;
    file_ = open_handle();
    if (file_ == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
      unbuffered_ = false;
      file_ = open_handle();
    }
    if (file_ == INVALID_HANDLE_VALUE) raise_failure(-2);
    held_ = 0;
    taken_ = 0;
    current_ = 1;
    next_offset_ = 0;
    at_end_ = false;
    issue(0);
  }

  std::int64_t read(std::span<std::byte> dest) {
    std::int64_t delivered = 0;
    while (!dest.empty()) {
      if (taken_ == held_ && !refill()) break;
      const std::size_t n = std::min(dest.size(), held_ - taken_);
      std::memcpy(dest.data(), buffer(current_) + taken_, n);
      taken_ += n;
      delivered += static_cast<std::int64_t>(n);
      dest = dest.subspan(n);
    }
    return delivered;
  }

  void close() {
    if (file_ == INVALID_HANDLE_VALUE) return;
    if (pending_) {
      // The buffer must not be written into once the file is gone.
      CancelIoEx(file_, &request_);
      DWORD ignored = 0;
      GetOverlappedResult(file_, &request_, &ignored, TRUE);
      pending_ = false;
    }
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

 private:
  std::byte* buffer(int index) const { return buffers_ + index * kRequestBytes; }

  HANDLE open_handle() const {
    const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OVERLAPPED |
                        (unbuffered_ ? FILE_FLAG_NO_BUFFERING : 0);
    return CreateFileW(path_.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
  }

  // Starts the request for the bytes at next_offset_ into buffer `index`. Its outcome (bytes,
  // end of file, or an error) is taken by finish().
  void issue(int index) {
    request_ = OVERLAPPED{};
    request_.Offset = static_cast<DWORD>(next_offset_ & 0xFFFFFFFFu);
    request_.OffsetHigh = static_cast<DWORD>(next_offset_ >> 32);
    request_.hEvent = done_;
    ResetEvent(done_);
    pending_index_ = index;
    pending_error_ = ERROR_SUCCESS;
    pending_ = true;
    if (ReadFile(file_, buffer(index), kRequestBytes, nullptr, &request_)) return;
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) pending_error_ = error;
  }

  // Waits for the request on its way: its bytes, 0 at the end of the file. A failed request is
  // -13; a volume that takes the unbuffered open but not its requests is read through the cache
  // from the same place.
  DWORD finish() {
    pending_ = false;
    DWORD got = 0;
    DWORD error = pending_error_;
    if (error == ERROR_SUCCESS && !GetOverlappedResult(file_, &request_, &got, TRUE)) {
      error = GetLastError();
    }
    if (error == ERROR_HANDLE_EOF) return 0;
    if (error == ERROR_INVALID_PARAMETER && unbuffered_) {
      CloseHandle(file_);
      unbuffered_ = false;
      file_ = open_handle();
      if (file_ == INVALID_HANDLE_VALUE) raise_failure(-13);
      issue(pending_index_);
      return finish();
    }
    if (error != ERROR_SUCCESS) raise_failure(-13);
    return got;
  }

  // Makes the request on its way the current buffer and sends the next one; false at the end.
  bool refill() {
    if (at_end_ || !pending_) return false;
    const int index = pending_index_;
    const DWORD got = finish();
    if (got == 0) {
      at_end_ = true;
      return false;
    }
    current_ = index;
    held_ = got;
    taken_ = 0;
    next_offset_ += got;
    // An unbuffered request ends short only at the end of the file; a buffered one may, and
    // the next request tells.
    if (unbuffered_ && got < kRequestBytes) {
      at_end_ = true;
    } else {
      issue(1 - index);
    }
    return true;
  }

  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE done_ = nullptr;
  std::wstring path_;
  std::byte* buffers_ = nullptr;
  bool unbuffered_ = true;
  OVERLAPPED request_{};
  bool pending_ = false;
  int pending_index_ = 0;
  DWORD pending_error_ = ERROR_SUCCESS;
  int current_ = 1;
  std::uint64_t next_offset_ = 0;
  std::size_t held_ = 0;
  std::size_t taken_ = 0;
  bool at_end_ = false;
};

class Win32Disk final : public DiskService {
 public:
  // The tree is walked by its paths here; holding it is knowing it exists.
  TreeStart hold_tree(const std::string& folder) override {
    TreeStart start;
    start.kind = folder_exists(folder) ? TreeStart::kHeld : TreeStart::kNotOpened;
    return start;
  }
  void release_tree() override {}
  void walk_ended() override {}

  using DiskService::find_first;
  int find_first(const std::string& pattern, std::uint8_t attribute_mask,
                 const EntryId& /*listed_as*/) override {
    entries_.clear();
    position_ = 0;
    record_ = SearchRecord{};
    const int result = read_listing(pattern, attribute_mask);
    if (result != 0) {
      entries_.clear();
      return result;
    }
    return deliver();
  }

  int find_next() override {
    if (position_ >= entries_.size()) return kNoMoreEntries;
    return deliver();
  }

  const SearchRecord& search_record() const override { return record_; }

  bool folder_exists(const std::string& path) override {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(win32::long_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  void open_read(const std::string& path) override {
    failing_on_no_memory([&] { reader_.open(path); });
  }

  std::int64_t read(std::span<std::byte> dest) override { return reader_.read(dest); }

  void close() override { reader_.close(); }

 private:
  int read_listing(const std::string& pattern, std::uint8_t mask) {
    const std::wstring search = win32::long_path(pattern);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(search.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error != 0 ? static_cast<int>(error) : 3;
    }
    const bool want_folders = (mask & kAttrDirectory) != 0;
    if (want_folders) {
      // "." and ".." first, whatever the folder lists (a drive's root lists neither).
      entries_.push_back(ListedEntry{".", kAttrDirectory, 0});
      entries_.push_back(ListedEntry{"..", kAttrDirectory, 0});
    }
    ListedEntry entry;
    do {
      if (win32::listed_entry(data, mask, entry)) entries_.push_back(std::move(entry));
    } while (FindNextFileW(find, &data));
    const DWORD end_error = GetLastError();
    FindClose(find);
    // A listing that broke off is a folder that cannot be listed.
    if (end_error != ERROR_NO_MORE_FILES) return static_cast<int>(end_error);
    return entries_.empty() ? kNoMoreEntries : 0;
  }

  int deliver() {
    const ListedEntry& entry = entries_[position_++];
    record_.attribute = entry.attribute;
    record_.size_bytes = entry.size_bytes;
    record_.damaged_error = 0;
    record_.name = entry.name;
    return 0;
  }

  std::vector<ListedEntry> entries_;
  std::size_t position_ = 0;
  SearchRecord record_;
  FileReader reader_;
};

}  // namespace

std::unique_ptr<DiskService> make_win32_disk() {
  return std::make_unique<Win32Disk>();
}

}  // namespace scanwerk
