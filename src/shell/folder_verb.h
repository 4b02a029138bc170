// How the program enters its "Testlesen" verb for folders on the system it is built for: which
// chosen path names the program itself, the keys below the classes root, and the command.
#pragma once

#include <string>
#include <string_view>

namespace scanwerk {

struct FolderVerbRules {
  // The end of a chosen path that names the program's own executable.
  std::string_view own_executable_end;
  // The file system tells no case apart: neither does the comparison (ASCII letters).
  bool end_ignores_case;
  const char* verb_key;
  const char* command_key;
  // The command gets the program and the folder in quotes, so that a path with blanks arrives
  // whole.
  bool quoted_command;
};

#ifdef _WIN32
// Explorer's folder menu: HKEY_CLASSES_ROOT\Folder\shell\<verb>\command.
inline constexpr FolderVerbRules kFolderVerb = {"\\scanwerk.exe", true, "Folder\\shell\\Testlesen",
                                                "Folder\\shell\\Testlesen\\command", true};
#else
// The registration database that the file managers' entries are made from.
inline constexpr FolderVerbRules kFolderVerb = {"/scanwerk", false, "folder\\shell\\scanwerk",
                                                "folder\\shell\\scanwerk\\command", false};
#endif

// The command value for the program at `program_path`.
inline std::string folder_verb_command(const std::string& program_path) {
  if (kFolderVerb.quoted_command) return "\"" + program_path + "\" \"%1\"";
  return program_path + " %1";
}

}  // namespace scanwerk
