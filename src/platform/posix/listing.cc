#include "platform/posix/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace scanwerk::posix {

namespace {

constexpr long kFuseMagic = 0x65735546;

// Filesystems whose inode numbers are made up while an inode is in memory (FAT and exFAT number
// them as they are read, FUSE and SMB mounts often do the same): the number of an entry may
// change between its listing and its open without the entry changing. There only the device is
// compared.
bool inode_numbers_stable(long type) {
  switch (type) {
    case 0x4d44:      // msdos, vfat
    case 0x2011BAB0:  // exfat
    case kFuseMagic:
    case static_cast<long>(0xFF534D42):  // cifs
    case static_cast<long>(0xFE534D42):  // smb2
      return false;
    default:
      return true;
  }
}

}  // namespace

void Listing::add(const char* name, std::size_t length, std::uint8_t attribute, std::int64_t size,
                  EntryId id, bool damaged) {
  entries.push_back(ListedEntry{id, size, static_cast<std::uint32_t>(names.size()),
                                static_cast<std::uint16_t>(length), attribute, damaged});
  names.append(name, length);
}

FolderKind kind_of_folder(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return FolderKind{};
  const long type = static_cast<long>(fs.f_type);
  return FolderKind{true, type == kFuseMagic, inode_numbers_stable(type)};
}

int read_listing(int fd, const EntryId& folder_id, std::uint8_t mask, bool cross_mounts,
                 const ListingBounds& bounds, std::vector<char>& buffer, Listing& out,
                 const std::function<void(const char*, std::size_t)>* on_records) {
  out.clear();
  if (buffer.size() < kDirentBufferBytes) buffer.resize(kDirentBufferBytes);
  const std::uint64_t device = folder_id.volume;
  const bool want_folders = (mask & kAttrDirectory) != 0;
  const bool want_hidden = (mask & kAttrHidden) != 0;
  if (want_folders) {
    out.add(".", 1, kAttrDirectory, 0, folder_id);
    out.add("..", 2, kAttrDirectory, 0, EntryId{});
  }
  std::size_t records = 0;
  std::size_t name_bytes = 0;
  for (;;) {
    if (bounds.stop_requested && bounds.stop_requested()) return kSearchStopped;
    ssize_t got = getdents64(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    if (on_records != nullptr) (*on_records)(buffer.data(), static_cast<std::size_t>(got));
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      name_bytes += entry->d_reclen - offsetof(dirent64, d_name);
      if (++records > bounds.entries || name_bytes > bounds.name_bytes) {
        // What was taken goes back: such a listing is not kept for the next one.
        std::vector<ListedEntry>().swap(out.entries);
        std::string().swap(out.names);
        return kListingTooLong;
      }
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      std::uint8_t attribute = 0;
      std::int64_t size = 0;
      EntryId id;
      unsigned char type = entry->d_type;
      if (type == DT_DIR && !want_folders) continue;
      if (type == DT_REG || type == DT_DIR || type == DT_UNKNOWN) {
        struct statx info;
        if (statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                  STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE, &info) != 0) {
          // Gone since it was listed: no longer an entry of the folder.
          if (errno == ENOENT) continue;
          // The folder lists names but gives no access to its entries: it cannot be tested.
          if (errno == EACCES) return errno;
          // One damaged entry: the rest of the folder is still tested, and the entry is
          // reported where it stands in the listing.
          if (name[0] == '.' && !want_hidden) continue;
          out.add(name, std::strlen(name), name[0] == '.' ? kAttrHidden : 0, 0, EntryId{}, true);
          continue;
        }
        id = EntryId{static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor)),
                     info.stx_ino};
        if (S_ISDIR(info.stx_mode)) {
          type = DT_DIR;
          if (!want_folders) continue;
          const bool mount_root = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                                  (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
          // Another filesystem mounted here: not part of the tree.
          if (!cross_mounts && (mount_root || id.volume != device)) continue;
        } else if (S_ISREG(info.stx_mode)) {
          type = DT_REG;
          size = static_cast<std::int64_t>(info.stx_size);
        } else {
          type = DT_LNK;  // any other kind: a file of size 0
        }
      }
      attribute = type == DT_DIR ? kAttrDirectory : (type == DT_REG ? kAttrArchive : 0);
      if (name[0] == '.') {
        if (!want_hidden) continue;
        attribute |= kAttrHidden;
      }
      out.add(name, std::strlen(name), attribute, size, id);
    }
  }
  return out.entries.empty() ? kNoMoreEntries : 0;
}

}  // namespace scanwerk::posix
