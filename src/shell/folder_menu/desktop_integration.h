// The folder verb in the file managers' own terms. A verb registered under
// folder\shell\<verb> (menu text) and folder\shell\<verb>\command (program path + " %1") becomes
//   - a desktop entry for folders, offered by every file manager's "Open With":
//       <data>/applications/scanwerk-<verb>.desktop
//   - a service menu for Dolphin (KDE), executable: <data>/kio/servicemenus/scanwerk-<verb>.desktop
//   - a Nautilus script, executable:                 <data>/nautilus/scripts/<menu text>
//   - a Nemo action: <data>/nemo/actions/scanwerk-<verb>.nemo_action
//   - a Thunar custom action with the unique id scanwerk-<verb>, merged into
//                                                    <config>/Thunar/uca.xml
// where <data> is $XDG_DATA_HOME (default ~/.local/share) and <config> is $XDG_CONFIG_HOME
// (default ~/.config). Every file is written atomically.
//
// The command value is kept as given; the program path is everything before its final " %1".
// Where the path and the chosen folder become a command line they are quoted by the rules of
// that format, so that blanks, quotes, "$", "%" and backslashes pass through unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/folder_menu/registry_files.h"

namespace scanwerk {

struct IntegrationFolders {
  std::string data_home;    // $XDG_DATA_HOME or ~/.local/share
  std::string config_home;  // $XDG_CONFIG_HOME or ~/.config
  // The system's settings folders, most important first: $XDG_CONFIG_DIRS or /etc/xdg. Thunar
  // reads <dir>/Thunar/uca.xml of the first that has one as long as the user has none.
  std::vector<std::string> config_dirs;
};

struct FolderVerb {
  std::string verb;     // the key name below folder\shell
  std::string label;    // the menu text
  std::string command;  // program path + " %1"
};

struct EntryPaths {
  std::string desktop_entry;
  std::string service_menu;
  std::string nautilus_script;
  std::string nemo_action;
  std::string thunar_actions;
};

// The program path of a command value: everything before its final " %1"; nothing when the
// value does not end so or the path would be empty.
std::optional<std::string> program_of_command(std::string_view command);

// A verb name fit for file names and ids: 1 to 64 of A-Z, a-z, 0-9, "-" and "_".
bool usable_verb_name(std::string_view verb);

// The file name of the Nautilus script for a menu text: "/" and control characters become "_",
// as does a leading "."; at most 200 bytes, cut at a character boundary.
std::string nautilus_script_name(std::string_view label);

EntryPaths entry_paths(const IntegrationFolders& folders, const FolderVerb& verb);

// --- Quoting, one function per format.

// One argument of a desktop entry's Exec key, quoted by the Exec rules: in double quotes, with
// ", `, $ and \ escaped by a backslash and % written %%. Not yet escaped as a string value.
std::string desktop_exec_argument(std::string_view argument);
// A desktop entry string value: "\" written "\\" (the text holds no control characters).
std::string desktop_string_value(std::string_view text);
// The Exec value that starts `program` with the chosen folder (%f), escaped for the file. A
// program path holding "%" is started through /bin/sh, since launchers look up the first
// word of Exec before they resolve %%.
std::string desktop_exec_value(std::string_view program);
// A word for the POSIX shell and GLib's command-line parser: in single quotes, a quote inside
// written '\''.
std::string shell_quote(std::string_view text);
// Text for XML character data: &, < and > written as references.
std::string xml_text(std::string_view text);

// --- The entries' texts. `program` is program_of_command(verb.command). The Nautilus script
// and the Nemo and Thunar commands start the program only while it is there (their file
// managers know no TryExec); else they write one line on standard error and end with status 1.

std::string folder_desktop_entry(const FolderVerb& verb, std::string_view program);
std::string kde_service_menu(const FolderVerb& verb, std::string_view program);
std::string nautilus_script(const FolderVerb& verb, std::string_view program);
std::string nemo_action(const FolderVerb& verb, std::string_view program);
// The <action> element, and the unique id it carries.
std::string thunar_action(const FolderVerb& verb, std::string_view program);
std::string thunar_unique_id(std::string_view verb);

// The first lines of every Nautilus script of the verb; a file that starts otherwise is not ours.
std::string nautilus_script_mark(std::string_view verb);

// uca.xml with the action of `unique_id` added or replaced by `action`, everything else kept
// byte for byte. An empty `existing` is a missing file. Nothing, with `problem` set, when the
// text is not a well-formed <actions> document that can be changed safely.
std::optional<std::string> merge_thunar_actions(std::string_view existing,
                                                std::string_view unique_id, std::string_view action,
                                                std::string& problem);

// uca.xml without the actions of `unique_id`, everything else kept byte for byte; `removed`
// counts them. Nothing, with `problem` set, when the text is not a well-formed <actions>
// document.
std::optional<std::string> remove_thunar_actions(std::string_view existing,
                                                 std::string_view unique_id, int& removed,
                                                 std::string& problem);

// What taking a registration away did: the files removed (and uca.xml, when an action was taken
// out of it), and one text for each thing that could not be done or was left as it is.
struct RemovalReport {
  std::vector<std::string> removed;
  std::vector<std::string> problems;
};

// Removes the entries that write_folder_verb_entries writes for `verb`: its desktop entry,
// service menu and Nemo action, every Nautilus script that carries its mark (whatever menu
// text named it), and its action in uca.xml; a uca.xml that is then what the registration
// started it from (the system's file, or nothing) goes too, so that Thunar shows the system's
// actions again. A link, or a file of another kind, where an entry would be, or a link on the
// way to its folder, is not the registration's: it stays, and is reported.
void remove_folder_verb_entries(const IntegrationFolders& folders, std::string_view verb,
                                RemovalReport& report);

// Writes every entry of a complete verb (menu text and command set). Each part is written on
// its own: one that fails leaves the others in place. A user without a uca.xml gets one that
// starts as the system's (the first <dir>/Thunar/uca.xml of config_dirs, byte for byte), so
// that Thunar's own actions stay in the menu. The folders it made are appended to `made`.
// Returns one text per failed part, empty when all were written.
std::vector<std::string> write_folder_verb_entries(const IntegrationFolders& folders,
                                                   const FolderVerb& verb,
                                                   const BeforeReplaceHook& hook,
                                                   std::vector<std::string>& made);

// True when `text` is valid UTF-8 without control characters.
bool plain_utf8(std::string_view text);

}  // namespace scanwerk
