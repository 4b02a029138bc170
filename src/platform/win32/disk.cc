// The disk service on Win32.
//
// Listings: the whole listing of a folder is read with FindFirstFileExW / FindNextFileW over
// folder + "*.*" and its handle closed before the first entry is handed out, so no search
// handle stays open while the walk goes down. Reparse points (junctions, symbolic links, cloud
// files that are not local) are never followed: they come as files of size 0. A folder that is
// already on the path from the start folder down to it (a link that the reparse check does not
// see, such as a share's or a Unix link under Wine) is not listed: the walk logs it as a folder
// it cannot list and goes on.
//
// Reading: the file is opened for reading only and shares read, write and delete access, so a
// program that has it open for writing does not stop the test (one that opened it without
// sharing does: the open fails, -2). The data come from the medium, not from the system's cache:
// FILE_FLAG_NO_BUFFERING with page-aligned buffers whose size (1 MiB) is a multiple of every
// sector size, and requests at offsets that are multiples of the sector size; the last request
// delivers the file's last partial sector, which the system allows at the end of a file. After a
// failed request its range is read again block by block, so that exactly the block that holds
// the bad spot fails. The requests are
// overlapped: while the program takes one buffer's bytes, the next request is on its way, so the
// medium never waits for the program. Where a volume refuses unbuffered access, the file is read
// through the cache instead.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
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
// The end of every listing's pattern: the folder's path comes before it.
constexpr std::string_view kAllEntries = "*.*";
// The result of find-first for a folder that is already on the current path
// (ERROR_CANT_RESOLVE_FILENAME: a name that leads back to itself).
constexpr int kFolderLoop = 1921;
using win32::ListedEntry;

// One file read from the first byte on, with one request always on its way while the program
// takes the bytes of the one before: two buffers of kRequestBytes, overlapped requests of
// kRequestBytes at offsets that are multiples of the volume's sector size.
//
// A request that fails does not fail the block the program asks for: the bytes it covered are
// read again piece by piece, each piece the rest of what one read() asks for (the read test's
// block), by one request for the sector-aligned span around it. A piece whose span reads counts
// whole; the first piece whose span fails is the failure (-13). So the good blocks before a bad
// spot are delivered as on any other system, and the failed block is the one that holds it.
// Past the range of the failed request, whole requests run again.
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
    sector_bytes_ = unbuffered_ ? sector_size(file_) : 1;
    held_ = 0;
    taken_ = 0;
    current_ = 1;
    position_ = 0;
    careful_until_ = 0;
    at_end_ = false;
    issue(0, 0);
  }

  std::int64_t read(std::span<std::byte> dest) {
    std::int64_t delivered = 0;
    while (!dest.empty()) {
      if (taken_ == held_) {
        if (at_end_) break;
        if (position_ < careful_until_) return delivered + read_carefully(dest);
        if (!refill()) continue;
      }
      const std::size_t n = std::min(dest.size(), held_ - taken_);
      std::memcpy(dest.data(), buffer(current_) + taken_, n);
      taken_ += n;
      position_ += n;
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

  // The unit of unbuffered offsets and lengths on the file's volume: its logical sector, from
  // the file's storage information or else the volume's geometry; 4,096 (a multiple of every
  // usual sector size) where neither tells.
  static std::size_t sector_size(HANDLE file) {
    DWORD bytes = 0;
    FILE_STORAGE_INFO storage{};
    if (GetFileInformationByHandleEx(file, FileStorageInfo, &storage, sizeof storage)) {
      bytes = storage.LogicalBytesPerSector;
    } else {
      std::wstring name(32768, L'\0');
      std::wstring volume(32768, L'\0');
      DWORD sectors_per_cluster = 0, free_clusters = 0, clusters = 0;
      const DWORD length = GetFinalPathNameByHandleW(file, name.data(), 32767, VOLUME_NAME_DOS);
      const bool known = length != 0 && length < 32767 &&
                         GetVolumePathNameW(name.c_str(), volume.data(), 32767) &&
                         GetDiskFreeSpaceW(volume.c_str(), &sectors_per_cluster, &bytes,
                                           &free_clusters, &clusters);
      if (!known) bytes = 0;
    }
    const bool usable = bytes >= 512 && bytes <= 65536 && (bytes & (bytes - 1)) == 0;
    return usable ? bytes : 4096;
  }

  // Starts the request for `bytes` at `offset` (both multiples of the sector size) into buffer
  // `index`. Its outcome (bytes, end of file, or an error) is taken by finish().
  void issue(int index, std::uint64_t offset, DWORD bytes = kRequestBytes) {
    request_ = OVERLAPPED{};
    request_.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    request_.OffsetHigh = static_cast<DWORD>(offset >> 32);
    request_.hEvent = done_;
    ResetEvent(done_);
    pending_index_ = index;
    pending_offset_ = offset;
    pending_error_ = ERROR_SUCCESS;
    pending_ = true;
    pending_bytes_ = bytes;
    if (ReadFile(file_, buffer(index), bytes, nullptr, &request_)) return;
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) pending_error_ = error;
  }

  // Waits for the request on its way: true and its bytes (0 at the end of the file), false when
  // it failed. A volume that takes the unbuffered open but not its requests is read through the
  // cache from the same place.
  bool finish(DWORD& got) {
    pending_ = false;
    got = 0;
    DWORD error = pending_error_;
    if (error == ERROR_SUCCESS && !GetOverlappedResult(file_, &request_, &got, TRUE)) {
      error = GetLastError();
    }
    if (error == ERROR_HANDLE_EOF) {
      got = 0;
      return true;
    }
    if (error == ERROR_INVALID_PARAMETER && unbuffered_) {
      reopen_buffered();
      issue(pending_index_, pending_offset_, pending_bytes_);
      return finish(got);
    }
    return error == ERROR_SUCCESS;
  }

  void reopen_buffered() {
    CloseHandle(file_);
    unbuffered_ = false;
    sector_bytes_ = 1;
    file_ = open_handle();
    if (file_ == INVALID_HANDLE_VALUE) raise_failure(-13);
  }

  // Makes the request on its way the current buffer and sends the next one. False when there
  // are no bytes to take now: at the end of the file, or after a failed request, whose range is
  // then read carefully.
  bool refill() {
    // Past a careful range: whole requests again, from the sector that holds the next byte.
    if (!pending_ && careful_until_ != 0) {
      careful_until_ = 0;
      issue(0, position_ - position_ % sector_bytes_);
    }
    if (!pending_) {
      at_end_ = true;
      return false;
    }
    const int index = pending_index_;
    const std::uint64_t offset = pending_offset_;
    DWORD got = 0;
    if (!finish(got)) {
      careful_until_ = offset + kRequestBytes;
      held_ = taken_ = 0;
      return false;
    }
    // The first request after a careful range may begin a little before the next byte.
    const std::size_t skip = static_cast<std::size_t>(position_ - offset);
    if (got <= skip) {
      at_end_ = true;
      held_ = taken_ = 0;
      return false;
    }
    current_ = index;
    held_ = got;
    taken_ = skip;
    // An unbuffered request ends short only at the end of the file; a buffered one may, and
    // the next request tells.
    if (!(unbuffered_ && got < kRequestBytes)) issue(1 - index, offset + got);
    return true;
  }

  // Reads dest, which begins at position_ inside the range of a failed request, by requests
  // for the sector-aligned span around it, at most half a buffer at a time. Returns the bytes
  // delivered (fewer at the end of the file); a span that fails is -13.
  std::int64_t read_carefully(std::span<std::byte> dest) {
    std::int64_t delivered = 0;
    const std::size_t piece_limit = kRequestBytes / 2;
    while (!dest.empty()) {
      const std::size_t want = std::min(dest.size(), piece_limit);
      const std::uint64_t begin = position_ - position_ % sector_bytes_;
      const std::uint64_t end =
          (position_ + want + sector_bytes_ - 1) / sector_bytes_ * sector_bytes_;
      const DWORD got = read_span(begin, static_cast<DWORD>(end - begin));
      const std::size_t skip = static_cast<std::size_t>(position_ - begin);
      const std::size_t n = got > skip ? std::min<std::size_t>(want, got - skip) : 0;
      std::memcpy(dest.data(), buffer(0) + skip, n);
      position_ += n;
      delivered += static_cast<std::int64_t>(n);
      dest = dest.subspan(n);
      if (n < want) {
        at_end_ = true;
        break;
      }
    }
    return delivered;
  }

  // One request for `bytes` at `offset` into the first buffer, waited for: the bytes it
  // delivered, 0 at the end of the file; a failure is -13.
  DWORD read_span(std::uint64_t offset, DWORD bytes) {
    issue(0, offset, bytes);
    DWORD got = 0;
    if (!finish(got)) raise_failure(-13);
    return got;
  }

  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE done_ = nullptr;
  std::wstring path_;
  std::byte* buffers_ = nullptr;
  bool unbuffered_ = true;
  std::size_t sector_bytes_ = 1;
  OVERLAPPED request_{};
  bool pending_ = false;
  int pending_index_ = 0;
  std::uint64_t pending_offset_ = 0;
  DWORD pending_bytes_ = 0;
  DWORD pending_error_ = ERROR_SUCCESS;
  int current_ = 1;
  std::uint64_t position_ = 0;       // the file offset of the next byte delivered
  std::uint64_t careful_until_ = 0;  // the end of a failed request's range, read carefully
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

  void walk_ended() override { path_folders_.clear(); }

  using DiskService::find_first;
  int find_first(const std::string& pattern, std::uint8_t attribute_mask,
                 const EntryId& /*listed_as*/) override {
    entries_.clear();
    position_ = 0;
    record_ = SearchRecord{};
    if (!enter_folder(pattern.substr(
            0, pattern.size() - std::min<std::size_t>(pattern.size(), kAllEntries.size())))) {
      return kFolderLoop;
    }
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
  // One folder on the path from the start folder to the one listed now, and who it is.
  struct PathFolder {
    std::string path;  // ending in the separator
    win32::FolderIdentity identity;
  };

  // Takes the folder `path` (ending in the separator) onto the current path: the folders listed
  // before that are not above it leave it first. False when the folder is one of those above it
  // (a link, a junction or a share that leads back up): entering it would walk the same folders
  // again and again.
  bool enter_folder(const std::string& path) {
    while (!path_folders_.empty()) {
      const std::string& above = path_folders_.back().path;
      if (path.size() > above.size() && path.starts_with(above)) break;
      path_folders_.pop_back();
    }
    const win32::FolderIdentity identity = win32::folder_identity(path);
    if (identity.known) {
      for (const PathFolder& above : path_folders_) {
        if (above.identity == identity) return false;
      }
    }
    path_folders_.push_back(PathFolder{path, identity});
    return true;
  }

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

  std::vector<PathFolder> path_folders_;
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
