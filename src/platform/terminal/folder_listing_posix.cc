// The names in a folder, on POSIX systems.
#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "platform/terminal/folder_listing.h"

namespace scanwerk::terminal {

std::vector<FolderEntry> list_folder(const std::string& folder) {
  std::vector<FolderEntry> entries;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "/" : folder.c_str()), closedir);
  if (!dir) return entries;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    // The type from readdir describes the entry itself, and some file systems leave it unknown, so
    // both cases ask again. With flags 0 fstatat follows a link: one to a folder counts as a
    // folder, a broken one as no folder.
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat info {};
      is_folder = fstatat(dirfd(dir.get()), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back({name, is_folder});
  }
  return entries;
}

}  // namespace scanwerk::terminal
