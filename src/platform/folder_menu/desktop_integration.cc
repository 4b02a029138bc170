/*
 * Puts one folder command into the context menus of several Linux file managers and takes it out
 * again. Writing derives the program from the command, builds each entry's text with the escaping
 * its reader undoes, and hands it to the atomic file writer; a failed entry becomes a line in the
 * problem list while the others go on. Removal finds the same entries again by path, by the mark
 * at the head of a Nautilus script and by the id inside Thunar's shared action file, so these
 * three must stay the same between both directions.
 */
#include "platform/folder_menu/desktop_integration.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "text/utf8.h"

namespace scanwerk {
namespace {

constexpr std::string_view kIcon = "drive-harddisk";
constexpr std::string_view kDescription = "Ordner mit Scanwerk testlesen";
// A larger action file makes the read fail, and both writing and removal then leave it untouched.
constexpr std::size_t kThunarFileLimitBytes = std::size_t{4} * 1024 * 1024;
// Leaves room under the usual 255-byte limit for a file name: the temporary file adds 12 bytes
// ("." + ".tmp-" + six letters), which makes 212 at most.
constexpr std::size_t kScriptNameBytes = 200;

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// The length of the UTF-8 sequence that starts at text[i], or 0 when none valid starts there.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  std::uint32_t code = 0;
  return utf8_sequence_at(text, i, code);
}

// Doubles each percent sign for readers that resolve %% back to %: "5%f" becomes "5%%f" and is not
// taken for a placeholder.
std::string replace_percent(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// A GKeyFile string value (Nemo reads its actions with GLib's key-file parser).
std::string key_file_string(std::string_view text) {
  return desktop_string_value(text);
}

// Reads the first bytes of a file; empty when it cannot be read.
std::string file_start(const std::string& path, std::size_t bytes) {
  std::string content;
  // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file test below then
  // rejects. O_NOFOLLOW makes a link fail here, so a link reads as empty and never matches a mark.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return content;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    content.resize(bytes);
    ssize_t got = ::read(fd, content.data(), bytes);
    content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  ::close(fd);
  return content;
}

// The names of the verb's Nautilus scripts in `folder` (those that carry its mark), but `keep`.
std::vector<std::string> nautilus_scripts_of(const std::string& folder, std::string_view verb,
                                             const std::string& keep) {
  // Names are gathered first and deleted by the callers after the folder is closed, so the listing
  // is not changed while it is being read.
  std::vector<std::string> found;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return found;
  const std::string mark = nautilus_script_mark(verb);
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == keep || name.starts_with('.')) continue;
    if (file_start(folder + "/" + name, mark.size()) == mark) found.push_back(name);
  }
  ::closedir(dir);
  return found;
}

// Removes the verb's Nautilus scripts that carry another name (an earlier menu text).
void remove_old_nautilus_scripts(const std::string& folder, const std::string& keep,
                                 std::string_view verb) {
  for (const std::string& name : nautilus_scripts_of(folder, verb, keep)) {
    ::unlink((folder + "/" + name).c_str());
  }
}

}  // namespace

// True for text that can stand on one line of an entry: valid UTF-8 without ASCII control
// characters, so a line break cannot start a new key. Empty text passes.
bool plain_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8_length(text, i);
    if (length == 0 || (length == 1 && is_control(static_cast<unsigned char>(text[i])))) {
      return false;
    }
    i += length;
  }
  return true;
}

// Takes the text before the closing " %1" as it stands, with no parsing of quotes or blanks:
// "/opt/my app/scanwerk %1" gives "/opt/my app/scanwerk". A command that is only the placeholder
// gives nothing.
std::optional<std::string> program_of_command(std::string_view command) {
  constexpr std::string_view kPlaceholder = " %1";
  if (!command.ends_with(kPlaceholder) || command.size() == kPlaceholder.size()) {
    return std::nullopt;
  }
  return std::string(command.substr(0, command.size() - kPlaceholder.size()));
}

// The verb goes unescaped into file names and into the comment line of the Nautilus script, so
// slashes, dots, blanks and line breaks must stay out.
bool usable_verb_name(std::string_view verb) {
  if (verb.empty() || verb.size() > 64) return false;
  for (char c : verb) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The file name is also the menu text Nautilus shows. A slash, a control character or a leading
// dot becomes "_", so "a/b" gives "a_b" and ".x" gives "_x"; a hidden name would also be skipped
// by the search for old scripts. Cutting happens between whole sequences, never inside a
// character.
std::string nautilus_script_name(std::string_view label) {
  std::string name;
  for (std::size_t i = 0; i < label.size();) {
    std::size_t length = utf8_length(label, i);
    if (length == 0) length = 1;  // a stray byte is kept as it is
    if (name.size() + length > kScriptNameBytes) break;
    auto c = static_cast<unsigned char>(label[i]);
    if (length == 1 && (c == '/' || is_control(c) || (name.empty() && c == '.'))) {
      name += '_';
    } else {
      name.append(label.substr(i, length));
    }
    i += length;
  }
  return name;
}

// Only the Nautilus path depends on the label; the others follow from the verb or are fixed.
// Removal relies on this, since it does not know the label.
EntryPaths entry_paths(const IntegrationFolders& folders, const FolderVerb& verb) {
  const std::string& data = folders.data_home;
  const std::string id = "scanwerk-" + verb.verb;
  return EntryPaths{
      .desktop_entry = data + "/applications/" + id + ".desktop",
      .service_menu = data + "/kio/servicemenus/" + id + ".desktop",
      .nautilus_script = data + "/nautilus/scripts/" + nautilus_script_name(verb.label),
      .nemo_action = data + "/nemo/actions/" + id + ".nemo_action",
      .thunar_actions = folders.config_home + "/Thunar/uca.xml",
  };
}

// Quotes one argument of an Exec line. The backslash guards the four characters that stay special
// inside double quotes, and %% stands for a plain percent sign: a$b% becomes "a\$b%%".
std::string desktop_exec_argument(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  out += '"';
  return out;
}

// The outer escaping layer of a key file, applied after any quoting of arguments. It leaves line
// breaks alone, so the text must have passed plain_utf8 first.
std::string desktop_string_value(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == ' ' && i == 0) {
      out += "\\s";  // a leading blank would be lost
    } else {
      out += c;
    }
  }
  return out;
}

// With a percent sign in its path the program is moved out of the command position: sh is started
// instead, gets the path as $0 and the folder as $@, and replaces itself with the program. The
// order of the two layers matters: /opt/a$b is first quoted as "/opt/a\$b", then its backslash is
// doubled for the key file.
std::string desktop_exec_value(std::string_view program) {
  std::string exec;
  if (program.find('%') != std::string_view::npos) {
    exec = "/bin/sh -c " + desktop_exec_argument("exec \"$0\" \"$@\"") + " ";
  }
  exec += desktop_exec_argument(program) + " %f";
  return desktop_string_value(exec);
}

// Inside single quotes the shell treats nothing as special but the closing quote, so each quote
// ends the string, adds an escaped one and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// Meant for element content only; quotation marks stay as they are, so the result does not fit an
// attribute value.
std::string xml_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// TryExec takes a bare path and so gets only the key-file escaping, while Exec is a command line
// and needs argument quoting as well.
std::string folder_desktop_entry(const FolderVerb& verb, std::string_view program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         desktop_string_value(verb.label) +
         "\n"
         "Comment=" +
         std::string(kDescription) +
         "\n"
         "Icon=" +
         std::string(kIcon) +
         "\n"
         "Exec=" +
         desktop_exec_value(program) +
         "\n"
         // Gone with the program: launchers hide an entry whose TryExec file is missing.
         "TryExec=" +
         desktop_string_value(program) +
         "\n"
         "Terminal=false\n"
         "MimeType=inode/directory;\n"
         // Offered for folders, but kept out of the application menus.
         "NoDisplay=true\n";
}

// The name in "Actions=" must match the "Desktop Action" group below it, or the menu has no
// command to show.
std::string kde_service_menu(const FolderVerb& verb, std::string_view program) {
  return "[Desktop Entry]\n"
         "Type=Service\n"
         "Name=" +
         desktop_string_value(verb.label) +
         "\n"
         "TryExec=" +
         desktop_string_value(program) +
         "\n"
         "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
         "MimeType=inode/directory;\n"
         "Actions=scanwerk;\n"
         // Directly in the context menu, not in its "Actions" sub-menu.
         "X-KDE-Priority=TopLevel\n"
         "\n"
         "[Desktop Action scanwerk]\n"
         "Name=" +
         desktop_string_value(verb.label) +
         "\n"
         "Icon=" +
         std::string(kIcon) +
         "\n"
         "Exec=" +
         desktop_exec_value(program) + "\n";
}

// Serves both as the script's first lines and as proof of ownership. The closing line break
// belongs to it: without it the mark of verb "test" would also match a script of "test2". A
// changed mark would leave scripts already installed unrecognised.
std::string nautilus_script_mark(std::string_view verb) {
  return "#!/bin/sh\n# scanwerk-verb: " + std::string(verb) + "\n";
}

// Only the first chosen folder is used: $1, or the path list cut at its first line break. A
// relative name gets $PWD in front, so a folder called "-x" reaches the program as a path and not
// as an option.
std::string nautilus_script(const FolderVerb& verb, std::string_view program) {
  // The folder arrives as the first argument (relative to the current folder for a local one),
  // or only in NAUTILUS_SCRIPT_SELECTED_FILE_PATHS (one absolute path a line); with nothing
  // selected the current folder is the one shown. It is passed on as one word, never parsed.
  return nautilus_script_mark(verb.verb) +
         "# Test-reads the chosen folder with Scanwerk.\n"
         "program=" +
         shell_quote(program) +
         "\n"
         "newline='\n"
         "'\n"
         "if [ \"$#\" -gt 0 ]; then\n"
         "  folder=$1\n"
         "elif [ -n \"${NAUTILUS_SCRIPT_SELECTED_FILE_PATHS-}\" ]; then\n"
         "  folder=${NAUTILUS_SCRIPT_SELECTED_FILE_PATHS%%\"$newline\"*}\n"
         "else\n"
         "  folder=$PWD\n"
         "fi\n"
         "case $folder in\n"
         "  /*) ;;\n"
         "  *) folder=$PWD/$folder ;;\n"
         "esac\n"
         "exec \"$program\" \"$folder\"\n";
}

// The layers go on in the reverse order of their removal: percent signs doubled, then shell
// quotes, then the key-file escaping over the whole command. "Selection=s" limits the action to a
// single item, so %F stands for one path.
std::string nemo_action(const FolderVerb& verb, std::string_view program) {
  // Nemo puts each selected path in place of %F, in single quotes with a quote inside written
  // '\'' (Quote=single), and resolves %% to %.
  return "[Nemo Action]\n"
         "Active=true\n"
         "Name=" +
         key_file_string(verb.label) +
         "\n"
         "Comment=" +
         std::string(kDescription) +
         "\n"
         "Exec=" +
         key_file_string(shell_quote(replace_percent(program)) + " %F") +
         "\n"
         "Icon-Name=" +
         std::string(kIcon) +
         "\n"
         "Selection=s\n"
         "Extensions=dir;\n"
         "Quote=single\n";
}

// Merging and removal both look for this id in the user's action file; changing its form would
// orphan actions already written.
std::string thunar_unique_id(std::string_view verb) {
  return "scanwerk-" + std::string(verb);
}

// The %f stays unquoted here because Thunar quotes it itself. XML escaping comes last, as it is
// the first layer undone on reading.
std::string thunar_action(const FolderVerb& verb, std::string_view program) {
  // Thunar puts the path, shell-quoted, in place of %f and resolves %% to %.
  return "<action>\n"
         "\t<icon>" +
         std::string(kIcon) +
         "</icon>\n"
         "\t<name>" +
         xml_text(verb.label) +
         "</name>\n"
         "\t<unique-id>" +
         xml_text(thunar_unique_id(verb.verb)) +
         "</unique-id>\n"
         "\t<command>" +
         xml_text(shell_quote(replace_percent(program)) + " %f") +
         "</command>\n"
         "\t<description>" +
         std::string(kDescription) +
         "</description>\n"
         "\t<patterns>*</patterns>\n"
         "\t<directories/>\n"
         "</action>";
}

// Returns one line for each entry that could not be written, empty when all went well. An unusable
// command or verb ends the call before any file is touched.
std::vector<std::string> write_folder_verb_entries(const IntegrationFolders& folders,
                                                   const FolderVerb& verb,
                                                   const BeforeReplaceHook& hook) {
  std::vector<std::string> problems;
  std::optional<std::string> program = program_of_command(verb.command);
  if (!program) {
    problems.push_back("the command does not end in \" %1\": " + verb.command);
    return problems;
  }
  if (!usable_verb_name(verb.verb)) {
    problems.push_back("the verb name cannot name a file: " + verb.verb);
    return problems;
  }
  const EntryPaths paths = entry_paths(folders, verb);
  // The formats of the desktop entries, Nemo and Thunar hold UTF-8 text on one line.
  const bool plain = plain_utf8(verb.label) && plain_utf8(*program);

  // The folder is made first, since the atomic writer needs it to exist. An executable entry is
  // forced to 0755 even over an existing file; otherwise `mode` counts for new files only and an
  // existing file keeps its own.
  auto write = [&](const std::string& part, const std::string& path, const std::string& root,
                   const std::string& content, mode_t mode, bool executable) {
    std::string problem;
    if (!make_folders(folder_of(path), root, problem) ||
        !write_file_atomically(path, content, mode,
                               executable ? std::optional<mode_t>(0755) : std::nullopt, hook,
                               problem)) {
      problems.push_back(part + ": " + problem);
      return false;
    }
    return true;
  };
  auto refuse = [&](const std::string& part) {
    problems.push_back(part + ": the menu text or the program path is not plain UTF-8 text");
  };

  if (plain) {
    write("desktop entry", paths.desktop_entry, folders.data_home,
          folder_desktop_entry(verb, *program), 0644, false);
    // KDE wants a service menu in the user's own folder to be executable before it runs its
    // commands.
    write("Dolphin service menu", paths.service_menu, folders.data_home,
          kde_service_menu(verb, *program), 0755, true);
    write("Nemo action", paths.nemo_action, folders.data_home, nemo_action(verb, *program), 0644,
          false);
  } else {
    refuse("desktop entry");
    refuse("Dolphin service menu");
    refuse("Nemo action");
  }

  // The Nautilus script: a file of that name that is not the verb's own is the user's.
  const std::string script_folder = folder_of(paths.nautilus_script);
  const std::string mark = nautilus_script_mark(verb.verb);
  struct stat info {};
  // This entry does not depend on `plain`: the program is shell-quoted and the label serves only
  // as a file name, so bytes outside UTF-8 can stay.
  if (verb.label.empty() || nautilus_script_name(verb.label).empty()) {
    problems.push_back("Nautilus script: no menu text to name it");
  } else if (::lstat(paths.nautilus_script.c_str(), &info) == 0 &&
             file_start(paths.nautilus_script, mark.size()) != mark) {
    problems.push_back("Nautilus script: " + paths.nautilus_script +
                       " exists and is not Scanwerk's; it is left as it is");
  } else if (write("Nautilus script", paths.nautilus_script, folders.data_home,
                   nautilus_script(verb, *program), 0755, true)) {
    remove_old_nautilus_scripts(script_folder, name_of(paths.nautilus_script), verb.verb);
  }

  // Thunar's custom actions: ours merged into the user's file.
  if (!plain) {
    refuse("Thunar action");
    return problems;
  }
  std::string existing;
  std::string problem;
  ReadOutcome read =
      read_whole_file(paths.thunar_actions, kThunarFileLimitBytes, existing, problem);
  // A missing file is no failure: `existing` is then empty and the merge starts from that.
  if (read == ReadOutcome::kFailed) {
    problems.push_back("Thunar action: " + problem);
    return problems;
  }
  std::optional<std::string> merged = merge_thunar_actions(existing, thunar_unique_id(verb.verb),
                                                           thunar_action(verb, *program), problem);
  if (!merged) {
    problems.push_back("Thunar action: " + paths.thunar_actions + " cannot be read as actions (" +
                       problem + "); it is left as it is");
    return problems;
  }
  write("Thunar action", paths.thunar_actions, folders.config_home, *merged, 0644, false);
  return problems;
}

}  // namespace scanwerk

namespace scanwerk {

// Each entry is tried even when an earlier one failed. A file that is already gone counts neither
// as removed nor as a problem.
void remove_folder_verb_entries(const IntegrationFolders& folders, std::string_view verb,
                                RemovalReport& report) {
  // The label is only a filler to get the scripts folder; the scripts themselves are found by
  // their mark, whatever menu text they were given.
  const FolderVerb named{.verb = std::string(verb), .label = "Testlesen", .command = {}};
  const EntryPaths paths = entry_paths(folders, named);
  auto remove = [&](const std::string& path) {
    bool removed = false;
    std::string problem;
    if (!remove_own_file(path, removed, problem)) report.problems.push_back(problem);
    if (removed) report.removed.push_back(path);
  };
  remove(paths.desktop_entry);
  remove(paths.service_menu);
  remove(paths.nemo_action);
  const std::string scripts = folder_of(paths.nautilus_script);
  for (const std::string& name : nautilus_scripts_of(scripts, verb, std::string())) {
    remove(scripts + "/" + name);
  }

  std::string existing, problem;
  switch (read_whole_file(paths.thunar_actions, kThunarFileLimitBytes, existing, problem)) {
    case ReadOutcome::kMissing:
      return;
    case ReadOutcome::kFailed:
      report.problems.push_back("Thunar action: " + problem);
      return;
    case ReadOutcome::kRead:
      break;
  }
  int removed = 0;
  std::optional<std::string> kept =
      remove_thunar_actions(existing, thunar_unique_id(verb), removed, problem);
  if (!kept) {
    report.problems.push_back("Thunar action: " + paths.thunar_actions +
                              " cannot be read as actions (" + problem + "); it is left as it is");
    return;
  }
  // Without an action of this verb the user's file is not rewritten.
  if (removed == 0) return;
  if (!write_file_atomically(paths.thunar_actions, *kept, 0644, std::nullopt, {}, problem)) {
    report.problems.push_back("Thunar action: " + problem);
    return;
  }
  report.removed.push_back(paths.thunar_actions + " (" + thunar_unique_id(verb) + ")");
}

}  // namespace scanwerk
