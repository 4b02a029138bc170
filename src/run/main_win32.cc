// Program entry on Windows: the command line's text (a quoted folder with blanks arrives whole),
// the settings, the Win32 services and the front end.
// windows.h first: shellapi.h builds on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frontend.h"
#include "platform/win32/menu_entry.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_services.h"
#include "run/command_line.h"
#include "run/help_text.h"
#include "run/program_entry.h"
#include "run/settings.h"

namespace {

// The command line after the program's name, as one text: no name on Windows holds a quote, so
// every quote goes, and the blanks inside stay as typed. Splitting into arguments would turn the
// quoted folder "C:\" (the shell's "%1" for a drive) into C:" (a backslash before a quote escapes
// it there).
std::vector<std::string> arguments() {
  std::wstring_view line = GetCommandLineW();
  std::size_t at = 0;
  if (!line.empty() && line[0] == L'"') {
    at = line.find(L'"', 1);
    at = at == std::wstring_view::npos ? line.size() : at + 1;
  } else {
    while (at < line.size() && line[at] != L' ' && line[at] != L'\t') ++at;
  }
  std::wstring text;
  for (; at < line.size(); ++at) {
    if (line[at] != L'"') text += line[at];
  }
  const std::size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return {};
  const std::size_t last = text.find_last_not_of(L" \t");
  return {scanwerk::win32::to_utf8(text.substr(first, last - first + 1))};
}

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = scanwerk::win32::to_wide(name);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  // An empty variable counts as one that is not set.
  if (written == 0 || written >= needed) return std::nullopt;
  value.resize(written);
  return scanwerk::win32::to_utf8(value);
}

// A GUI program started from a console has no standard output of its own: what --help,
// --version and a usage error say is written to the console it was started from.
void output_to_parent_console() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
  }
}

// scanwerk.exe --remove-menu-entry: takes the "Testlesen" verb away where its command names a
// scanwerk.exe, and says what it removed (standard output), what it left because it is another
// program's, and what it could not remove (standard error, exit status 1).
int remove_menu_entry() {
  const scanwerk::win32::MenuEntryRemoval removal = scanwerk::win32::remove_menu_entry_keys();
  for (const std::string& key : removal.removed) std::printf("Entfernt: %s\n", key.c_str());
  if (removal.removed.empty() && removal.problems.empty()) {
    std::puts("Kein Kontextmenüeintrag von Scanwerk gefunden.");
  }
  for (const std::string& key : removal.foreign) {
    std::fprintf(stderr, "Belassen (startet kein scanwerk.exe): %s\n", key.c_str());
  }
  for (const std::string& problem : removal.problems) {
    std::fprintf(stderr, "Nicht entfernt: %s\n", problem.c_str());
  }
  const bool written = std::fflush(stdout) == 0;
  return removal.problems.empty() && written ? 0 : 1;
}

// True when standard input is redirected (a file, a pipe, NUL): nobody sits at the program.
bool input_redirected() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return input != nullptr && input != INVALID_HANDLE_VALUE && !GetConsoleMode(input, &mode);
}

// The shell names its virtual folders (This PC, the Control Panel, a library) by class
// identifiers, "::{20D04FE0-...}": no place on a drive, nothing to read. Refused with a box
// (unattended: its text on standard error) and the exit status of a wrong call.
std::optional<int> refuse_virtual_folder(const std::vector<std::string>& args) {
  const std::string path = scanwerk::joined_start_path(args);
  if (!path.starts_with("::")) return std::nullopt;
  const std::string text =
      "Dieser Ort ist kein Verzeichnis auf einem Laufwerk und lässt sich nicht testlesen:\r\n" +
      path + "\r\n\r\nBitte ein Verzeichnis oder ein Laufwerk wählen.";
  if (input_redirected()) {
    output_to_parent_console();
    std::string line = text;
    for (std::size_t at = 0; (at = line.find('\r', at)) != std::string::npos;) line.erase(at, 1);
    std::fprintf(stderr, "%s\n", line.c_str());
  } else {
    MessageBoxW(nullptr, scanwerk::win32::to_wide(text).c_str(), L"Scanwerk", MB_OK | MB_ICONERROR);
  }
  return scanwerk::kExitUsage;
}

// An unattended run (standard input redirected: a file, a pipe, NUL) joins the console it was
// started from, when there is one, so that Ctrl-C and Ctrl-Break there reach the console control
// handler of the terminal front end: the first stops the reading pass, the second ends the
// program. The standard handles stay as they were given, redirected or not. A program that has
// a console already needs nothing.
void join_parent_console() {
  if (GetConsoleWindow() != nullptr) return;
  const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE given[3];
  for (int i = 0; i < 3; ++i) given[i] = GetStdHandle(ids[i]);
  const HANDLE input = given[0];
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || GetConsoleMode(input, &mode)) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  for (int i = 0; i < 3; ++i) SetStdHandle(ids[i], given[i]);
}

// The start path whole, by the system's own rules: a relative one is put below the current
// folder, "." and ".." go by the text (as Windows resolves them in every path), "/" becomes "\".
// So the report's header, the window's title and the error entries say where it was. A drive
// alone ("D:") stays: the run takes it as the drive's root; so does a path in the "\\?\" form,
// which the system takes as it stands. A final separator or "." keeps its meaning: the folder as
// it stands.
std::vector<std::string> absolute_start_path(const std::vector<std::string>& args) {
  std::string path = scanwerk::joined_start_path(args);
  if (path.empty()) return args;
  // Windows takes "/" as a separator too, and no name holds one: the run cuts back at "\".
  std::replace(path.begin(), path.end(), '/', '\\');
  if ((path.size() == 2 && path[1] == ':') || path.starts_with("\\\\?\\")) return {path};
  const std::wstring wide = scanwerk::win32::to_wide(path);
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {path};
  std::wstring whole(needed, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), needed, whole.data(), nullptr);
  if (written == 0 || written >= needed) return {path};
  whole.resize(written);
  const bool final_dot = path == "." || path.ends_with("\\.");
  if ((final_dot || path.back() == '\\') && whole.back() != L'\\') {
    whole += L'\\';
  }
  return {scanwerk::win32::to_utf8(whole)};
}

}  // namespace

int main() {
  std::vector<std::string> args = arguments();
  const scanwerk::EarlyRequests requests{
      .exists =
          [](const std::string& path) {
            return GetFileAttributesW(scanwerk::win32::long_path(path).c_str()) !=
                   INVALID_FILE_ATTRIBUTES;
          },
      .before_answer = output_to_parent_console,
      .remove_menu_entry = remove_menu_entry,
      .run_files = false,
      .help_text = scanwerk::kHelpTextWindows,
      .usage = scanwerk::usage_text_windows,
  };
  const scanwerk::CommandLine line = scanwerk::parse_command_line(args, requests.exists);
  if (const std::optional<int> status = scanwerk::answer_options(line, requests)) return *status;
  if (const std::optional<int> status = refuse_virtual_folder(line.folder)) return *status;
  join_parent_console();
  args = absolute_start_path(line.folder);
  const scanwerk::Settings settings = scanwerk::read_settings(environment_variable);
  // The window, unless standard input is redirected (a file, a pipe, NUL: nobody sits at the
  // window) or SCANWERK_UI=terminal asks for the terminal; SCANWERK_UI=desktop asks for the
  // window whatever standard input is, and the terminal serves when none can be made.
  auto frontend = scanwerk::choose_frontend(settings.ui);
  if (!frontend) frontend = scanwerk::make_terminal_frontend();
  auto disk = scanwerk::make_win32_disk();
  auto clock = scanwerk::make_win32_clock();
  auto registry = scanwerk::make_win32_registry();
  return scanwerk::run_program(*frontend, *disk, *clock, *registry, args, settings);
}
