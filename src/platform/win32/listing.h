// What a listing makes of one entry that FindFirstFileExW / FindNextFileW found.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace scanwerk::win32 {

struct ListedEntry {
  std::string name;  // UTF-8 (wide.h)
  std::uint8_t attribute = 0;
  std::int64_t size_bytes = 0;
};

// False when the entry is "." or "..", or the attribute mask leaves it out (hidden and system
// entries without their bit in the mask, folders without kAttrDirectory). An entry that names
// another one (a reparse point whose tag is a name surrogate: junction, symbolic link, mount
// point) and one whose data are not local (a cloud file's placeholder, an offline file) are never
// followed or fetched: they come as files of size 0, their other attributes kept. Other reparse
// points (a cloud file or folder that is local, a deduplicated file) hold their own data and
// come as what they are.
bool listed_entry(const WIN32_FIND_DATAW& data, std::uint8_t mask, ListedEntry& entry);

// Who a folder is, whatever path leads to it: its volume's serial number and its file id
// within that volume, the 128-bit one (FileIdInfo) or, where the volume gives none, the 64-bit
// file index. Not known when the folder cannot be opened or its volume numbers no file.
struct FolderIdentity {
  bool known = false;
  bool wide_id = false;  // the 128-bit id; otherwise the 64-bit index
  std::uint64_t volume = 0;
  std::uint8_t id[16] = {};
  friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

// The identity of the folder at `path` (UTF-8, any length).
FolderIdentity folder_identity(const std::string& path);

}  // namespace scanwerk::win32
