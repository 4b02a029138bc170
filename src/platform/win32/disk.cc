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
// FILE_FLAG_NO_BUFFERING with a page-aligned buffer whose size (1 MiB) is a multiple of every
// sector size, and requests at offsets that are multiples of it; the last request delivers the
// file's last partial sector, which the system allows at the end of a file. Where a volume
// refuses unbuffered access, the file is read through the cache instead.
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

class FileReader {
 public:
  FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() {
    close();
    if (buffer_ != nullptr) VirtualFree(buffer_, 0, MEM_RELEASE);
  }

  void open(const std::string& path) {
    close();
    if (buffer_ == nullptr) {
      buffer_ = static_cast<std::byte*>(
          VirtualAlloc(nullptr, kRequestBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
      if (buffer_ == nullptr) raise_failure(-12);
    }
    path_ = win32::long_path(path);
    file_ = open_handle(FILE_FLAG_NO_BUFFERING);
    unbuffered_ = true;
    if (file_ == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
      file_ = open_handle(0);
      unbuffered_ = false;
    }
    if (file_ == INVALID_HANDLE_VALUE) raise_failure(-2);
    offset_ = 0;
    held_ = 0;
    taken_ = 0;
    at_end_ = false;
  }

  std::int64_t read(std::span<std::byte> dest) {
    std::int64_t delivered = 0;
    while (!dest.empty()) {
      if (taken_ == held_) {
        if (at_end_ || !refill()) break;
      }
      const std::size_t n = std::min(dest.size(), held_ - taken_);
      std::memcpy(dest.data(), buffer_ + taken_, n);
      taken_ += n;
      delivered += static_cast<std::int64_t>(n);
      dest = dest.subspan(n);
    }
    return delivered;
  }

  void close() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE open_handle(DWORD extra_flags) {
    return CreateFileW(path_.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | extra_flags, nullptr);
  }

  // One request of kRequestBytes at the next offset; false at the end of the file.
  bool refill() {
    DWORD got = 0;
    if (!ReadFile(file_, buffer_, kRequestBytes, &got, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) {
        at_end_ = true;
        return false;
      }
      // A volume that takes the unbuffered open but not its requests: go on through the cache
      // at the same place.
      if (error == ERROR_INVALID_PARAMETER && unbuffered_ && reopen_buffered()) return refill();
      raise_failure(-13);
    }
    offset_ += got;
    held_ = got;
    taken_ = 0;
    if (got == 0) {
      at_end_ = true;
      return false;
    }
    // An unbuffered request ends short only at the end of the file; a buffered one may end
    // short anywhere, and the next request tells.
    if (unbuffered_ && got < kRequestBytes) at_end_ = true;
    return true;
  }

  bool reopen_buffered() {
    CloseHandle(file_);
    file_ = open_handle(0);
    unbuffered_ = false;
    if (file_ == INVALID_HANDLE_VALUE) raise_failure(-13);
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset_);
    return SetFilePointerEx(file_, to, nullptr, FILE_BEGIN) != 0;
  }

  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::wstring path_;
  std::byte* buffer_ = nullptr;
  bool unbuffered_ = true;
  std::uint64_t offset_ = 0;
  std::size_t held_ = 0;
  std::size_t taken_ = 0;
  bool at_end_ = false;
};

class Win32Disk final : public DiskService {
 public:
  int find_first(const std::string& pattern, std::uint8_t attribute_mask) override {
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
    try {
      reader_.open(path);
    } catch (const std::bad_alloc&) {
      raise_failure(-12);
    }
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
