// Program entry: picks the front end once and hands the services down to the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "errors/report.h"
#include "platform/folder_menu/folder_menu.h"
#include "platform/frontend.h"
#include "platform/posix/posix_services.h"
#include "run/help_text.h"
#include "run/los.h"

#ifndef SCANWERK_MAINTAINER_DEFAULT
#define SCANWERK_MAINTAINER_DEFAULT "scanwerk@localhost"
#endif

namespace {

// The desktop when a display can be reached, else the terminal. SCANWERK_UI=terminal or
// SCANWERK_UI=desktop forces one; a forced desktop that cannot be reached ends the program with
// exit status 1 (make_desktop_frontend has said why on standard error).
std::unique_ptr<scanwerk::Frontend> choose_frontend(int& argc, char** argv) {
  const char* ui = std::getenv("SCANWERK_UI");
  if (ui != nullptr && std::strcmp(ui, "terminal") == 0) return scanwerk::make_terminal_frontend();
  auto desktop = scanwerk::make_desktop_frontend(argc, argv);
  if (desktop) return desktop;
  if (ui != nullptr && std::strcmp(ui, "desktop") == 0) std::exit(1);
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
  auto frontend = choose_frontend(argc, argv);
  auto disk = scanwerk::make_posix_disk();
  auto clock = scanwerk::make_posix_clock();
  auto registry = scanwerk::make_posix_registry();

  scanwerk::Settings settings;
  const char* maintainer = std::getenv("SCANWERK_MAINTAINER");
  // An address that would change the parts of the mailto: URL is not taken.
  settings.maintainer_address =
      (maintainer != nullptr && scanwerk::maintainer_address_usable(maintainer))
          ? maintainer
          : SCANWERK_MAINTAINER_DEFAULT;

  scanwerk::Services services{*disk, *clock, frontend->window(), frontend->desk(), *registry};
  return frontend->run([&] { return scanwerk::program_main(args, services, settings); });
}
