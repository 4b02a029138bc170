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
// entries without their bit in the mask, folders without kAttrDirectory). A reparse point
// (junction, symbolic link, a cloud file's placeholder) and a file whose data are not local
// are never followed or fetched: they come as files of size 0, their other attributes kept.
bool listed_entry(const WIN32_FIND_DATAW& data, std::uint8_t mask, ListedEntry& entry);

}  // namespace scanwerk::win32
