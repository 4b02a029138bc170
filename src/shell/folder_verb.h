// How the program enters its "Testlesen" verb for folders on the system it is built for: which
// chosen path names the program itself, the keys below the classes root, and the command.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace scanwerk {

// The keys of the verb on one class: the verb's own, whose default value is the menu text, and
// its command.
struct FolderVerbKeys {
  const char* verb_key;
  const char* command_key;
};

struct FolderVerbRules {
  // The end of a chosen path that names the program's own executable.
  std::string_view own_executable_end;
  // The file system tells no case apart: neither does the comparison (ASCII letters).
  bool end_ignores_case;
  // The classes whose menu gets the verb, written in this order.
  std::span<const FolderVerbKeys> keys;
  // The command gets the program and the folder in quotes, so that a path with blanks arrives
  // whole.
  bool quoted_command;
};

#ifdef _WIN32
// Explorer's menus of folders in the file system (Directory) and of drives (Drive), below
// HKEY_CLASSES_ROOT: <class>\shell\<verb>\command. Not the Folder class, which also holds the
// shell's virtual folders (This PC, the Control Panel), which have no path to test.
inline constexpr FolderVerbKeys kFolderVerbKeys[] = {
    {"Directory\\shell\\Testlesen", "Directory\\shell\\Testlesen\\command"},
    {"Drive\\shell\\Testlesen", "Drive\\shell\\Testlesen\\command"},
};
inline constexpr FolderVerbRules kFolderVerb = {"\\scanwerk.exe", true, kFolderVerbKeys, true};
#else
// The registration database that the file managers' entries are made from.
inline constexpr FolderVerbKeys kFolderVerbKeys[] = {
    {"folder\\shell\\scanwerk", "folder\\shell\\scanwerk\\command"},
};
inline constexpr FolderVerbRules kFolderVerb = {"/scanwerk", false, kFolderVerbKeys, false};
#endif

// The command value for the program at `program_path`.
inline std::string folder_verb_command(const std::string& program_path) {
  if (kFolderVerb.quoted_command) return "\"" + program_path + "\" \"%1\"";
  return program_path + " %1";
}

}  // namespace scanwerk
