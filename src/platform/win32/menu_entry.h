// Taking the folder-menu entry "Testlesen" away again (scanwerk.exe --remove-menu-entry): the
// verb's keys below the user's classes, HKEY_CURRENT_USER\Software\Classes.
#pragma once

#include <string>
#include <vector>

namespace scanwerk::win32 {

// The classes whose menus the entry may stand on: those the registration writes (Directory,
// Drive) and Folder, the class of everything the shell shows as a folder, where a registration
// made otherwise may have put it.
inline constexpr const char* kMenuEntryClasses[] = {"Directory", "Drive", "Folder"};

struct MenuEntryRemoval {
  std::vector<std::string> removed;   // the keys taken away, whole registry paths
  std::vector<std::string> foreign;   // a "Testlesen" verb whose command names no scanwerk.exe
  std::vector<std::string> problems;  // keys that could not be taken away, with the reason
};

// True when the command's program (the text in its first quotes, or up to its first blank) is
// a file named scanwerk.exe, in any folder and in any case.
bool command_names_scanwerk(const std::string& command);

// Takes away the verb of each class in kMenuEntryClasses whose command names a scanwerk.exe,
// wherever that lies and whether it still exists; leaves every other key as it is.
MenuEntryRemoval remove_menu_entry_keys();

}  // namespace scanwerk::win32
