#include "platform/win32/listing.h"

#include "platform/services.h"
#include "platform/win32/wide.h"

namespace scanwerk::win32 {

namespace {
// Attributes of data that would have to be fetched first (offline files, cloud placeholders:
// FILE_ATTRIBUTE_RECALL_ON_OPEN, FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS).
constexpr DWORD kNotLocal = FILE_ATTRIBUTE_OFFLINE | 0x00040000 | 0x00400000;
constexpr DWORD kDosAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
}  // namespace

bool listed_entry(const WIN32_FIND_DATAW& data, std::uint8_t mask, ListedEntry& entry) {
  const wchar_t* name = data.cFileName;
  if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) return false;
  const DWORD attributes = data.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0 && (mask & kAttrHidden) == 0) return false;
  if ((attributes & FILE_ATTRIBUTE_SYSTEM) != 0 && (mask & kAttrSystem) == 0) return false;
  const bool not_followed = (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | kNotLocal)) != 0;
  entry.attribute = static_cast<std::uint8_t>(attributes & kDosAttributes);
  entry.size_bytes = 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !not_followed) {
    if ((mask & kAttrDirectory) == 0) return false;
    entry.attribute |= kAttrDirectory;
  } else if (!not_followed) {
    entry.size_bytes = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  entry.name = to_utf8(name);
  return true;
}

}  // namespace scanwerk::win32
