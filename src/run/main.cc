// Program entry: reads the settings, picks the front end once and hands the services down to
// the run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/folder_menu/folder_menu.h"
#include "platform/folder_menu/registry.h"
#include "platform/frontend.h"
#include "platform/posix/posix_services.h"
#include "platform/stop_signals.h"
#include "platform/text/escape.h"
#include "run/command_line.h"
#include "run/help_text.h"
#include "run/los.h"
#include "run/settings.h"

#if defined(__SANITIZE_ADDRESS__)
// In builds with LeakSanitizer: the system's D-Bus library, which the desktop plug-in's Qt uses
// for the desktop's services, leaves a read buffer of its connection thread behind at exit. Not
// ours to free; the hooks are the program's, as the sanitizer looks for them there.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif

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

// scanwerk --remove-menu-entry: takes the folder-menu registration away and says what it
// removed (standard output) and what it could not (standard error, exit status 1).
int remove_menu_entry() {
  const scanwerk::RemovalReport report =
      scanwerk::remove_registration(scanwerk::registry_places_from_environment());
  for (const std::string& path : report.removed) {
    std::printf("Entfernt: %s\n", scanwerk::visible_text(path).c_str());
  }
  if (report.removed.empty() && report.problems.empty()) {
    std::puts("Kein Kontextmenüeintrag von Scanwerk gefunden.");
  }
  for (const std::string& problem : report.problems) {
    std::fprintf(stderr, "Nicht entfernt: %s\n", scanwerk::visible_text(problem).c_str());
  }
  const bool written = std::fflush(stdout) == 0;
  return report.problems.empty() && written ? 0 : 1;
}

// The requests that end before a run: help, version, a usage error. Their exit status, or none
// when the command line names a start folder.
std::optional<int> answer_options(const std::vector<std::string>& args) {
  const auto exists = [](const std::string& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() !=
           std::filesystem::file_type::not_found;
  };
  switch (scanwerk::command_line_request(args, exists)) {
    case scanwerk::CommandLineRequest::help:
      std::fputs(scanwerk::kHelpText, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case scanwerk::CommandLineRequest::version:
      std::printf("Scanwerk %s\n", scanwerk::kVersionText);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case scanwerk::CommandLineRequest::remove_menu_entry:
      return remove_menu_entry();
    case scanwerk::CommandLineRequest::usage:
      std::fputs(scanwerk::usage_text(args.front()).c_str(), stderr);
      return scanwerk::kExitUsage;
    case scanwerk::CommandLineRequest::run:
      break;
  }
  return std::nullopt;
}

// The start path whole: a relative one (the arguments joined with single blanks, as the run
// joins them) is put below the current folder, so the report's header, the window's title and
// the error entries still say where it was. "." steps go; ".." stays, because the system
// resolves it after following links, which a text cannot. Unchanged when the current folder
// cannot be had.
std::vector<std::string> absolute_start_path(const std::vector<std::string>& args) {
  std::string path;
  for (std::size_t i = 0; i < args.size(); ++i) path += (i == 0 ? "" : " ") + args[i];
  if (path.empty() || path.front() == '/') return args;
  std::error_code error;
  const std::string folder = std::filesystem::current_path(error).string();
  if (error || folder.empty() || folder.front() != '/') return args;
  std::string whole = folder == "/" ? "" : folder;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string step = path.substr(start, end - start);
    if (!step.empty() && step != ".") whole += "/" + step;
    start = end + 1;
  }
  // A final "/" (or a final "." step) keeps its meaning: the folder is taken as it stands.
  const bool final_dot = path == "." || (path.size() >= 2 && path.ends_with("/."));
  if (path.back() == '/' || final_dot || whole.empty()) whole += "/";
  return {whole};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (const std::optional<int> status = answer_options(args)) return *status;
  args = absolute_start_path(args);
  // Before any other thread: every thread then has the stopping signals blocked.
  scanwerk::start_stop_signals();
  const scanwerk::Settings settings =
      scanwerk::read_settings([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return value;
      });
  auto frontend = choose_frontend(settings.ui);
  std::unique_ptr<scanwerk::DiskService> disk;
  std::unique_ptr<scanwerk::ClockService> clock;
  std::unique_ptr<scanwerk::RegistryService> registry;
  try {
    disk = scanwerk::make_posix_disk(
        {.keep_page_cache = settings.keep_page_cache, .cross_mounts = settings.cross_mounts});
    clock = scanwerk::make_posix_clock();
    registry = scanwerk::make_posix_registry();
  } catch (const std::bad_alloc&) {
    // No memory for the read buffers: the box of -12, never an abort.
    return frontend->run([&] { return scanwerk::end_before_run(frontend->desk(), -12); });
  }

  scanwerk::Services services{*disk, *clock, frontend->window(), frontend->desk(), *registry};
  return frontend->run([&] { return scanwerk::program_main(args, services, settings); });
}
