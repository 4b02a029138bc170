#include "shell/folder_menu/desktop_integration.h"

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
constexpr std::size_t kThunarFileLimitBytes = std::size_t{4} * 1024 * 1024;
constexpr std::size_t kScriptNameBytes = 200;

// The parts of a registration, as its problem texts name them.
constexpr std::string_view kDesktopEntryPart = "Desktop-Eintrag";
constexpr std::string_view kServiceMenuPart = "Dolphin-Dienstmenü";
constexpr std::string_view kNemoActionPart = "Nemo-Aktion";
constexpr std::string_view kNautilusScriptPart = "Nautilus-Skript";
constexpr std::string_view kThunarActionPart = "Thunar-Aktion";

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// The length of the UTF-8 sequence that starts at text[i], or 0 when none valid starts there.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  std::uint32_t code = 0;
  return utf8_sequence_at(text, i, code);
}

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

// One group of a key file (a desktop entry, a service menu, a Nemo action): its name and its
// keys in order, each value already written in the file's form.
struct KeyFileGroup {
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string>> keys;
};

// The text of a key file: "[group]" and a "key=value" line for each key, an empty line between
// two groups.
std::string key_file(const std::vector<KeyFileGroup>& groups) {
  std::string text;
  for (const KeyFileGroup& group : groups) {
    if (!text.empty()) text += '\n';
    text += '[';
    text += group.name;
    text += "]\n";
    for (const auto& [key, value] : group.keys) {
      text += key;
      text += '=';
      text += value;
      text += '\n';
    }
  }
  return text;
}

// The command the Nemo and Thunar actions hand to the shell: the program with its arguments,
// only while it is a file that can run.
constexpr std::string_view kGuard =
    "[ -f \"$0\" ] && [ -x \"$0\" ] || { printf \"%s\\n\" \"Scanwerk ist nicht installiert: $0\" "
    ">&2; exit 1; }; exec \"$0\" \"$@\"";

// The command line of a Nemo or Thunar action: /bin/sh runs the guard with the program as its
// $0 and the chosen folder (`code`, quoted by the file manager) as its argument; a "%" of the
// the guard and of the program is written "%%", which both resolve to "%".
std::string guarded_command_line(std::string_view program, std::string_view code) {
  return "/bin/sh -c " + shell_quote(replace_percent(kGuard)) + " " +
         shell_quote(replace_percent(program)) + " " + std::string(code);
}

// Reads the first bytes of the regular file `name` in the folder `dir_fd`; empty when it cannot
// be read.
std::string file_start(int dir_fd, const std::string& name, std::size_t bytes) {
  std::string content;
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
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

// The first bytes of the file at `path` below `root`, reached without a link.
std::string file_start(const std::string& root, const std::string& path, std::size_t bytes) {
  std::string problem;
  const int dir = open_folder_below(root, folder_of(path), problem);
  if (dir < 0) return {};
  std::string content = file_start(dir, name_of(path), bytes);
  ::close(dir);
  return content;
}

// The names of the verb's Nautilus scripts in `folder` below `root` (those that carry its
// mark), but `keep`.
std::vector<std::string> nautilus_scripts_of(const std::string& root, const std::string& folder,
                                             std::string_view verb, const std::string& keep,
                                             std::string& problem) {
  std::vector<std::string> found;
  const int fd = open_folder_below(root, folder, problem);
  if (fd < 0) return found;
  const int list_fd = ::dup(fd);
  DIR* dir = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (dir == nullptr) {
    if (list_fd >= 0) ::close(list_fd);
    ::close(fd);
    return found;
  }
  const std::string mark = nautilus_script_mark(verb);
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == keep || name.starts_with('.')) continue;
    if (file_start(fd, name, mark.size()) == mark) found.push_back(name);
  }
  ::closedir(dir);
  ::close(fd);
  return found;
}

// Removes the verb's Nautilus scripts that carry another name (an earlier menu text).
void remove_old_nautilus_scripts(const std::string& root, const std::string& folder,
                                 const std::string& keep, std::string_view verb) {
  std::string problem;
  for (const std::string& name : nautilus_scripts_of(root, folder, verb, keep, problem)) {
    bool removed = false;
    remove_own_file(root, folder + "/" + name, removed, problem);
  }
}

// The system's uca.xml that Thunar shows while the user has none: the first of config_dirs
// that holds a readable one; empty when there is none. `path` names it.
std::string system_thunar_actions(const IntegrationFolders& folders, std::string& path) {
  for (const std::string& dir : folders.config_dirs) {
    std::string content, problem;
    path = dir + "/Thunar/uca.xml";
    if (read_whole_file(path, kThunarFileLimitBytes, content, problem) == ReadOutcome::kRead) {
      return content;
    }
  }
  path.clear();
  return {};
}

}  // namespace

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

std::optional<std::string> program_of_command(std::string_view command) {
  constexpr std::string_view kPlaceholder = " %1";
  if (!command.ends_with(kPlaceholder) || command.size() == kPlaceholder.size()) {
    return std::nullopt;
  }
  return std::string(command.substr(0, command.size() - kPlaceholder.size()));
}

bool usable_verb_name(std::string_view verb) {
  if (verb.empty() || verb.size() > 64) return false;
  for (char c : verb) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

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

std::string desktop_exec_value(std::string_view program) {
  std::string exec;
  if (program.find('%') != std::string_view::npos) {
    exec = "/bin/sh -c " + desktop_exec_argument("exec \"$0\" \"$@\"") + " ";
  }
  exec += desktop_exec_argument(program) + " %f";
  return desktop_string_value(exec);
}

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

std::string folder_desktop_entry(const FolderVerb& verb, std::string_view program) {
  return key_file({{"Desktop Entry",
                    {
                        {"Type", "Application"},
                        {"Name", desktop_string_value(verb.label)},
                        {"Comment", std::string(kDescription)},
                        {"Icon", std::string(kIcon)},
                        {"Exec", desktop_exec_value(program)},
                        // Gone with the program: launchers hide an entry whose TryExec file is
                        // missing.
                        {"TryExec", desktop_string_value(program)},
                        {"Terminal", "false"},
                        {"MimeType", "inode/directory;"},
                        // Offered for folders, but kept out of the application menus.
                        {"NoDisplay", "true"},
                    }}});
}

std::string kde_service_menu(const FolderVerb& verb, std::string_view program) {
  return key_file({{"Desktop Entry",
                    {
                        {"Type", "Service"},
                        {"Name", desktop_string_value(verb.label)},
                        {"TryExec", desktop_string_value(program)},
                        {"X-KDE-ServiceTypes", "KonqPopupMenu/Plugin"},
                        {"MimeType", "inode/directory;"},
                        {"Actions", "scanwerk;"},
                        // Directly in the context menu, not in its "Actions" sub-menu.
                        {"X-KDE-Priority", "TopLevel"},
                    }},
                   {"Desktop Action scanwerk",
                    {
                        {"Name", desktop_string_value(verb.label)},
                        {"Icon", std::string(kIcon)},
                        {"Exec", desktop_exec_value(program)},
                    }}});
}

std::string nautilus_script_mark(std::string_view verb) {
  return "#!/bin/sh\n# scanwerk-verb: " + std::string(verb) + "\n";
}

std::string nautilus_script(const FolderVerb& verb, std::string_view program) {
  // The folder arrives as the first argument (relative to the current folder for a local one),
  // or only in NAUTILUS_SCRIPT_SELECTED_FILE_PATHS (one absolute path a line); with nothing
  // selected the current folder is the one shown. It is passed on as one word, never parsed.
  return nautilus_script_mark(verb.verb) +
         "# Test-reads the chosen folder with Scanwerk.\n"
         "program=" +
         shell_quote(program) +
         "\n"
         // The program may be gone (removed without --remove-menu-entry): then nothing runs.
         "if ! [ -f \"$program\" ] || ! [ -x \"$program\" ]; then\n"
         "  printf '%s\\n' \"Scanwerk ist nicht installiert: $program\" >&2\n"
         "  exit 1\n"
         "fi\n"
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

std::string nemo_action(const FolderVerb& verb, std::string_view program) {
  // Nemo puts each selected path in place of %F, in single quotes with a quote inside written
  // '\'' (Quote=single), and resolves %% to %.
  return key_file({{"Nemo Action",
                    {
                        {"Active", "true"},
                        {"Name", key_file_string(verb.label)},
                        {"Comment", std::string(kDescription)},
                        {"Exec", key_file_string(guarded_command_line(program, "%F"))},
                        {"Icon-Name", std::string(kIcon)},
                        {"Selection", "s"},
                        {"Extensions", "dir;"},
                        {"Quote", "single"},
                    }}});
}

std::string thunar_unique_id(std::string_view verb) {
  return "scanwerk-" + std::string(verb);
}

std::string thunar_action(const FolderVerb& verb, std::string_view program) {
  // Thunar puts the path, shell-quoted, in place of %f and resolves %% to %. Each child element
  // on a line of its own; an empty text is written as an empty element.
  const std::pair<std::string_view, std::string> children[] = {
      {"icon", std::string(kIcon)},
      {"name", xml_text(verb.label)},
      {"unique-id", xml_text(thunar_unique_id(verb.verb))},
      {"command", xml_text(guarded_command_line(program, "%f"))},
      {"description", std::string(kDescription)},
      {"patterns", "*"},
      {"directories", ""},
  };
  std::string action = "<action>\n";
  for (const auto& [element, text] : children) {
    action += "\t<";
    action += element;
    if (text.empty()) {
      action += "/>\n";
      continue;
    }
    action += ">" + text + "</";
    action += element;
    action += ">\n";
  }
  return action + "</action>";
}

std::vector<std::string> write_folder_verb_entries(const IntegrationFolders& folders,
                                                   const FolderVerb& verb,
                                                   const BeforeReplaceHook& hook,
                                                   std::vector<std::string>& made) {
  std::vector<std::string> problems;
  std::optional<std::string> program = program_of_command(verb.command);
  if (!program) {
    problems.push_back("der Befehl endet nicht auf \" %1\": " + verb.command);
    return problems;
  }
  if (!usable_verb_name(verb.verb)) {
    problems.push_back("der Name des Verbs taugt nicht als Dateiname: " + verb.verb);
    return problems;
  }
  const EntryPaths paths = entry_paths(folders, verb);
  // The formats of the desktop entries, Nemo and Thunar hold UTF-8 text on one line.
  const bool plain = plain_utf8(verb.label) && plain_utf8(*program);

  auto write = [&](std::string_view part, const std::string& path, const std::string& root,
                   const std::string& content, mode_t mode, bool executable) {
    std::string problem;
    if (!make_folders(folder_of(path), root, made, problem) ||
        !write_file_atomically(root, path, content, mode,
                               executable ? std::optional<mode_t>(0755) : std::nullopt, hook,
                               problem)) {
      problems.push_back(std::string(part) + ": " + problem);
      return false;
    }
    return true;
  };
  auto refuse = [&](std::string_view part) {
    problems.push_back(std::string(part) +
                       ": der Menütext oder der Programmpfad ist kein reiner UTF-8-Text");
  };

  if (plain) {
    write(kDesktopEntryPart, paths.desktop_entry, folders.data_home,
          folder_desktop_entry(verb, *program), 0644, false);
    write(kServiceMenuPart, paths.service_menu, folders.data_home, kde_service_menu(verb, *program),
          0755, true);
    write(kNemoActionPart, paths.nemo_action, folders.data_home, nemo_action(verb, *program), 0644,
          false);
  } else {
    refuse(kDesktopEntryPart);
    refuse(kServiceMenuPart);
    refuse(kNemoActionPart);
  }

  // The Nautilus script: a file of that name that is not the verb's own is the user's.
  const std::string script_folder = folder_of(paths.nautilus_script);
  const std::string mark = nautilus_script_mark(verb.verb);
  struct stat info {};
  if (verb.label.empty() || nautilus_script_name(verb.label).empty()) {
    problems.push_back(std::string(kNautilusScriptPart) + ": kein Menütext, der es benennt");
  } else if (::lstat(paths.nautilus_script.c_str(), &info) == 0 &&
             file_start(folders.data_home, paths.nautilus_script, mark.size()) != mark) {
    problems.push_back(std::string(kNautilusScriptPart) + ": " + paths.nautilus_script +
                       " gibt es schon, und es ist nicht von Scanwerk; es bleibt, wie es ist");
  } else if (write(kNautilusScriptPart, paths.nautilus_script, folders.data_home,
                   nautilus_script(verb, *program), 0755, true)) {
    remove_old_nautilus_scripts(folders.data_home, script_folder, name_of(paths.nautilus_script),
                                verb.verb);
  }

  // Thunar's custom actions: ours merged into the user's file, which starts as the system's.
  if (!plain) {
    refuse(kThunarActionPart);
    return problems;
  }
  std::string existing;
  std::string problem;
  std::string source = paths.thunar_actions;  // the file the user's starts from
  switch (read_whole_file(paths.thunar_actions, kThunarFileLimitBytes, existing, problem)) {
    case ReadOutcome::kFailed:
      problems.push_back(std::string(kThunarActionPart) + ": " + problem);
      return problems;
    case ReadOutcome::kMissing:
      existing = system_thunar_actions(folders, source);
      break;
    case ReadOutcome::kRead:
      break;
  }
  std::optional<std::string> merged = merge_thunar_actions(existing, thunar_unique_id(verb.verb),
                                                           thunar_action(verb, *program), problem);
  if (!merged) {
    problems.push_back(std::string(kThunarActionPart) + ": " + source +
                       " ist nicht als Aktionen lesbar (" + problem + "); es bleibt, wie es ist");
    return problems;
  }
  write(kThunarActionPart, paths.thunar_actions, folders.config_home, *merged, 0644, false);
  return problems;
}

void remove_folder_verb_entries(const IntegrationFolders& folders, std::string_view verb,
                                RemovalReport& report) {
  const FolderVerb named{.verb = std::string(verb), .label = "Testlesen", .command = {}};
  const EntryPaths paths = entry_paths(folders, named);
  auto remove = [&](const std::string& root, const std::string& path) {
    bool removed = false;
    std::string problem;
    if (!remove_own_file(root, path, removed, problem)) report.problems.push_back(problem);
    if (removed) report.removed.push_back(path);
  };
  remove(folders.data_home, paths.desktop_entry);
  remove(folders.data_home, paths.service_menu);
  remove(folders.data_home, paths.nemo_action);
  const std::string scripts = folder_of(paths.nautilus_script);
  std::string problem;
  for (const std::string& name :
       nautilus_scripts_of(folders.data_home, scripts, verb, std::string(), problem)) {
    remove(folders.data_home, scripts + "/" + name);
  }
  if (!problem.empty()) report.problems.push_back(problem);

  std::string existing;
  switch (read_whole_file(paths.thunar_actions, kThunarFileLimitBytes, existing, problem)) {
    case ReadOutcome::kMissing:
      return;
    case ReadOutcome::kFailed:
      report.problems.push_back(std::string(kThunarActionPart) + ": " + problem);
      return;
    case ReadOutcome::kRead:
      break;
  }
  const std::string unique_id = thunar_unique_id(verb);
  int removed = 0;
  std::optional<std::string> kept = remove_thunar_actions(existing, unique_id, removed, problem);
  if (!kept) {
    report.problems.push_back(std::string(kThunarActionPart) + ": " + paths.thunar_actions +
                              " ist nicht als Aktionen lesbar (" + problem +
                              "); es bleibt, wie es ist");
    return;
  }
  if (removed == 0) return;
  // What the registration started the file from: the system's file as it stands, or that (or
  // nothing) with an action merged in and taken out again. Left as that, the file goes, and
  // Thunar reads the system's again.
  std::string system_path;
  const std::string system = system_thunar_actions(folders, system_path);
  std::string ignored;
  int none = 0;
  const std::optional<std::string> merged = merge_thunar_actions(
      system, unique_id, "<action><unique-id>" + unique_id + "</unique-id></action>", ignored);
  const std::optional<std::string> round_trip =
      merged ? remove_thunar_actions(*merged, unique_id, none, ignored) : std::nullopt;
  if ((!system.empty() && *kept == system) || (round_trip && *kept == *round_trip)) {
    remove(folders.config_home, paths.thunar_actions);
    return;
  }
  if (!write_file_atomically(folders.config_home, paths.thunar_actions, *kept, 0644, std::nullopt,
                             {}, problem)) {
    report.problems.push_back(std::string(kThunarActionPart) + ": " + problem);
    return;
  }
  report.removed.push_back(paths.thunar_actions + " (" + unique_id + ")");
}

}  // namespace scanwerk
