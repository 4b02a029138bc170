// One folder's listing as the directory search delivers it: "." and ".." first, then the
// entries in the order the system lists them, each with its type, size and identity. Read by the
// program itself or ahead of it by ListingsAhead; either way the same procedure.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/posix_services.h"
#include "platform/services.h"

namespace scanwerk::posix {

// One entry; its name lives in the listing's name pool.
// 32 bytes, so that a folder of half a million entries stays small.
struct ListedEntry {
  EntryId id;
  std::int64_t size_bytes;
  std::uint32_t name_offset;
  std::uint16_t name_length;
  std::uint8_t attribute;
  bool damaged;
};

struct Listing {
  std::vector<ListedEntry> entries;
  std::string names;
  // How many hold it, for the pool that lends it out (ListingsAhead).
  int holders = 0;

  // Empties it and keeps the memory for the next one.
  void clear() {
    entries.clear();
    names.clear();
  }
  void add(const char* name, std::size_t length, std::uint8_t attribute, std::int64_t size,
           EntryId id, bool damaged = false);
  std::string_view name(const ListedEntry& entry) const {
    return std::string_view(names).substr(entry.name_offset, entry.name_length);
  }
};

// What statfs tells of the filesystem that holds a folder.
struct FolderKind {
  bool known = false;
  // FUSE: every open reaches the filesystem's daemon, and a mount that bypasses the page cache
  // (direct I/O) would have the read-ahead fill a cache that its reads never look at.
  bool fuse = false;
  // Whether inode numbers stay the same while the entry stays (see kind_of_folder).
  bool stable_inodes = true;
};

// The filesystem of the folder `fd` (unknown when statfs fails).
FolderKind kind_of_folder(int fd);

// `got` is the entry `listed` names, as far as the filesystem's numbers can tell.
inline bool same_entry(const EntryId& got, const EntryId& listed, bool stable_inodes) {
  return got.volume == listed.volume && (!stable_inodes || got.file == listed.file);
}

// The most one listing may take, and when it is to end early. Past a bound (a filesystem that
// lists without end, a folder grown beyond any use) the listing fails with kListingTooLong and
// gives back the memory it took; a stop request ends it with kSearchStopped.
struct ListingBounds {
  // Directory records looked at, and bytes of their names (as the records hold them).
  std::size_t entries = kListingEntriesBound;
  std::size_t name_bytes = kListingNameBytesBound;
  // Asked between batches of directory records (from any thread): true once a stop was
  // requested. Null: never.
  std::function<bool()> stop_requested = nullptr;
};

// The result of a listing past its bounds.
constexpr int kListingTooLong = EOVERFLOW;

// Reads the whole listing of the folder `fd` (opened for reading, at its beginning) into `out`,
// with the entries `mask` asks for (kAttrDirectory: folders, with "." and ".." first; kAttrHidden:
// names beginning with "."). `folder_id` is the folder's own identity (for "."). Type, size and
// identity come from one statx per regular file and per folder (and per entry of unknown type);
// links, FIFOs, sockets and devices need none. A folder on which another filesystem is mounted
// is not listed, unless `cross_mounts`. `buffer` takes the system's directory records. Returns 0,
// kNoMoreEntries for a listing without entries, kListingTooLong or kSearchStopped (`bounds`), or
// the error that ended it. `on_records`, when given, sees each batch of directory records before
// its entries are looked at.
int read_listing(
    int fd, const EntryId& folder_id, std::uint8_t mask, bool cross_mounts,
    const ListingBounds& bounds, std::vector<char>& buffer, Listing& out,
    const std::function<void(const char* records, std::size_t bytes)>* on_records = nullptr);

// The result of find-first and find-next when the listing has no further entry.
constexpr int kNoMoreEntries = 18;
// Bytes of directory records asked for at a time.
constexpr std::size_t kDirentBufferBytes = std::size_t{64} * 1024;

}  // namespace scanwerk::posix
