// Program entry on Windows: the arguments as the system splits its command line (a quoted
// folder with blanks arrives whole), the Win32 services and the front end.
// windows.h first: shellapi.h builds on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/frontend.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_services.h"
#include "run/help_text.h"
#include "run/los.h"
#include "run/settings.h"

namespace {

std::vector<std::string> arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(scanwerk::win32::to_utf8(list[i]));
  LocalFree(list);
  return args;
}

std::string environment_text(const std::wstring& name) {
  const DWORD needed = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (needed == 0) return std::string();
  std::wstring value(needed, L'\0');
  const DWORD written = GetEnvironmentVariableW(name.c_str(), value.data(), needed);
  value.resize(written < needed ? written : 0);
  return scanwerk::win32::to_utf8(value);
}

// Windows block (wingui): the front end. The window, unless standard input is redirected (a
// file, a pipe, NUL: nobody sits at the window) or SCANWERK_UI=terminal asks for the terminal;
// SCANWERK_UI=desktop asks for the window whatever standard input is.
std::unique_ptr<scanwerk::Frontend> choose_frontend(scanwerk::UiChoice ui) {
  if (ui == scanwerk::UiChoice::terminal) return scanwerk::make_terminal_frontend();
  scanwerk::DesktopOptions options;
  options.forced = ui == scanwerk::UiChoice::desktop;
  auto desktop = scanwerk::make_desktop_frontend(options);
  if (desktop) return desktop;
  return scanwerk::make_terminal_frontend();
}

// A GUI program started from a console has no standard output of its own: --help and --version
// are written to the console it was started from.
void output_to_parent_console() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) std::freopen("CONOUT$", "w", stdout);
}

}  // namespace

int main() {
  const std::vector<std::string> args = arguments();
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
    output_to_parent_console();
    if (args[0] == "--help") {
      std::fputs(scanwerk::kHelpText, stdout);
    } else {
      std::printf("Scanwerk %s\n", scanwerk::kVersionText);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // An empty variable counts as one that is not set.
  const scanwerk::Settings settings =
      scanwerk::read_settings([](const char* name) -> std::optional<std::string> {
        std::string value = environment_text(scanwerk::win32::to_wide(name));
        if (value.empty()) return std::nullopt;
        return value;
      });
  auto frontend = choose_frontend(settings.ui);
  auto disk = scanwerk::make_win32_disk();
  auto clock = scanwerk::make_win32_clock();
  auto registry = scanwerk::make_win32_registry();

  scanwerk::Services services{*disk, *clock, frontend->window(), frontend->desk(), *registry};
  return frontend->run([&] { return scanwerk::program_main(args, services, settings); });
}
