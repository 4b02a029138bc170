// Program entry: reads the settings, picks the front end once and hands the services down to
// the run.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/folder_menu/folder_menu.h"
#include "platform/frontend.h"
#include "platform/posix/posix_services.h"
#include "run/help_text.h"
#include "run/los.h"
#include "run/settings.h"

namespace {

// The desktop when a display can be reached, else the terminal, unless the settings force one;
// a forced desktop that cannot be reached ends the program with exit status 1
// (make_desktop_frontend has said why on standard error).
std::unique_ptr<scanwerk::Frontend> choose_frontend(scanwerk::UiChoice ui) {
  using scanwerk::UiChoice;
  if (ui == UiChoice::terminal) return scanwerk::make_terminal_frontend();
  auto desktop = scanwerk::make_desktop_frontend({.forced = ui == UiChoice::desktop});
  if (desktop) return desktop;
  if (ui == UiChoice::desktop) std::exit(1);
  return scanwerk::make_terminal_frontend();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Only a command line that is exactly "--help" or "--version" asks for them; a folder of that
  // name is still tested as "./--help".
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
    if (args[0] == "--help") {
      std::fputs(scanwerk::kHelpText, stdout);
    } else {
      std::printf("Scanwerk %s\n", scanwerk::kVersionText);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  const scanwerk::Settings settings =
      scanwerk::read_settings([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return value;
      });
  auto frontend = choose_frontend(settings.ui);
  auto disk = scanwerk::make_posix_disk({.keep_page_cache = settings.keep_page_cache});
  auto clock = scanwerk::make_posix_clock();
  auto registry = scanwerk::make_posix_registry();

  scanwerk::Services services{*disk, *clock, frontend->window(), frontend->desk(), *registry};
  return frontend->run([&] { return scanwerk::program_main(args, services, settings); });
}
