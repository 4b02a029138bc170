// The names in a folder, on Windows.
#include <windows.h>

#include "platform/terminal/folder_listing.h"
#include "platform/win32/wide.h"

namespace scanwerk::terminal {

std::vector<FolderEntry> list_folder(const std::string& folder) {
  std::vector<FolderEntry> entries;
  std::string pattern = folder.empty() ? std::string("\\") : folder;
  // The star needs a separator before it: "C:\scans" becomes "C:\scans\*", while a folder that
  // already ends in either slash gets no second one.
  if (pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(win32::long_path(pattern + "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return entries;
  // FindFirstFileW has already filled in the first entry, so the body runs before the next fetch.
  // A continue jumps to the loop's condition and still advances.
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back(
        {win32::to_utf8(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return entries;
}

}  // namespace scanwerk::terminal
