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
#include "platform/posix/descriptor_budget.h"
#include "platform/posix/posix_services.h"
#include "platform/stop_signals.h"
#include "run/los.h"
#include "run/program_entry.h"
#include "run/settings.h"
#include "text/escape.h"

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

// The start path whole: a relative one (the arguments joined with single blanks, as the run
// joins them) is put below the current folder, so the report's header, the window's title and
// the error entries still say where it was. "." steps go; ".." stays, because the system
// resolves it after following links, which a text cannot. Unchanged when the current folder
// cannot be had.
std::vector<std::string> absolute_start_path(const std::vector<std::string>& args) {
  const std::string path = scanwerk::joined_start_path(args);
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
  const scanwerk::EarlyRequests requests{
      .exists =
          [](const std::string& path) {
            std::error_code error;
            return std::filesystem::symlink_status(path, error).type() !=
                   std::filesystem::file_type::not_found;
          },
      .before_answer = nullptr,
      .remove_menu_entry = remove_menu_entry,
  };
  if (const std::optional<int> status = scanwerk::answer_options(args, requests)) return *status;
  args = absolute_start_path(args);
  // Before any other thread: every thread then has the stopping signals blocked.
  scanwerk::start_stop_signals();
  // As many descriptors as the system allows this process: the disk service sizes what it holds
  // from them.
  scanwerk::posix::raise_open_file_limit();
  const scanwerk::Settings settings =
      scanwerk::read_settings([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return value;
      });
  // A forced desktop that cannot be reached ends the program with exit status 1.
  auto frontend = scanwerk::choose_frontend(settings.ui);
  if (!frontend) std::exit(1);
  std::unique_ptr<scanwerk::DiskService> disk;
  std::unique_ptr<scanwerk::ClockService> clock;
  std::unique_ptr<scanwerk::RegistryService> registry;
  try {
    disk =
        scanwerk::make_posix_disk({.keep_page_cache = settings.keep_page_cache,
                                   .cross_mounts = settings.cross_mounts,
                                   .stop_asked = [] { return scanwerk::stop_signal_count() > 0; }});
    clock = scanwerk::make_posix_clock();
    registry = scanwerk::make_posix_registry();
  } catch (const std::bad_alloc&) {
    // No memory for the read buffers: the box of -12, never an abort.
    return frontend->run([&] { return scanwerk::end_before_run(frontend->desk(), -12); });
  }
  return scanwerk::run_program(*frontend, *disk, *clock, *registry, args, settings);
}
