#include "platform/win32/listing.h"

#include <cstring>

#include "platform/services.h"
#include "platform/win32/wide.h"

namespace scanwerk::win32 {

namespace {
// Attributes of data that would have to be fetched first (offline files, cloud placeholders:
// FILE_ATTRIBUTE_RECALL_ON_OPEN, FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS).
constexpr DWORD kNotLocal = FILE_ATTRIBUTE_OFFLINE | 0x00040000 | 0x00400000;
constexpr DWORD kDosAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
// A reparse tag with this bit names another file or folder (symbolic links, junctions and mount
// points, WSL's links): IsReparseTagNameSurrogate.
constexpr DWORD kNameSurrogate = 0x20000000;

// True for an entry that stands for something else, or whose data are not here: it is neither
// entered nor read. A reparse point of another kind (a cloud file that is local, a deduplicated
// file) holds its own data and is walked and read like any other entry. FindFirstFileExW gives
// the tag in dwReserved0 when the entry is a reparse point.
bool not_followed(const WIN32_FIND_DATAW& data) {
  const DWORD attributes = data.dwFileAttributes;
  if ((attributes & kNotLocal) != 0) return true;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (data.dwReserved0 & kNameSurrogate) != 0;
}

}  // namespace

bool listed_entry(const WIN32_FIND_DATAW& data, std::uint8_t mask, ListedEntry& entry) {
  const wchar_t* name = data.cFileName;
  if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) return false;
  const DWORD attributes = data.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0 && (mask & kAttrHidden) == 0) return false;
  if ((attributes & FILE_ATTRIBUTE_SYSTEM) != 0 && (mask & kAttrSystem) == 0) return false;
  const bool elsewhere = not_followed(data);
  entry.attribute = static_cast<std::uint8_t>(attributes & kDosAttributes);
  entry.size_bytes = 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !elsewhere) {
    if ((mask & kAttrDirectory) == 0) return false;
    entry.attribute |= kAttrDirectory;
  } else if (!elsewhere) {
    entry.size_bytes = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  entry.name = to_utf8(name);
  return true;
}

FolderIdentity folder_identity(const std::string& path) {
  FolderIdentity identity;
  // Attributes only, shared every way, a folder (backup semantics), reached as the listing
  // reaches it: through whatever the path passes on the way.
  const HANDLE folder = CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return identity;
  FILE_ID_INFO id_info{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandleEx(folder, FileIdInfo, &id_info, sizeof id_info)) {
    identity.known = true;
    identity.wide_id = true;
    identity.volume = id_info.VolumeSerialNumber;
    static_assert(sizeof id_info.FileId.Identifier == sizeof identity.id);
    std::memcpy(identity.id, id_info.FileId.Identifier, sizeof identity.id);
  } else if (GetFileInformationByHandle(folder, &info)) {
    identity.known = true;
    identity.volume = info.dwVolumeSerialNumber;
    const std::uint64_t index =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    std::memcpy(identity.id, &index, sizeof index);
  }
  CloseHandle(folder);
  // A volume that numbers no file (every id 0) tells no folder apart.
  const std::uint8_t none[sizeof identity.id] = {};
  if (std::memcmp(identity.id, none, sizeof none) == 0) identity.known = false;
  return identity;
}

}  // namespace scanwerk::win32
