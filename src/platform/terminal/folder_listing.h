// The names in a folder, for the folder prompt's completion.
#pragma once

#include <string>
#include <vector>

namespace scanwerk::terminal {

struct FolderEntry {
  std::string name;
  bool folder = false;
};

// The entries of `folder` (empty: the root) without "." and ".."; empty when it cannot be
// listed. A link to a folder counts as a folder.
std::vector<FolderEntry> list_folder(const std::string& folder);

}  // namespace scanwerk::terminal
