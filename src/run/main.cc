// Program entry: reads the settings, picks the front end once and hands the services down to
// the run.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/exit_status.h"
#include "platform/frontend.h"
#include "platform/manifest/manifest_disk.h"
#include "platform/manifest/manifest_store.h"
#include "platform/notify/notice.h"
#include "platform/posix/descriptor_budget.h"
#include "platform/posix/posix_services.h"
#include "platform/stop_signals.h"
#include "run/los.h"
#include "run/program_entry.h"
#include "run/run_files.h"
#include "run/settings.h"
#include "shell/folder_menu/folder_menu.h"
#include "shell/folder_menu/registry.h"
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

const char* const kFindingKinds[] = {"added", "unchanged", "updated", "changed", "gone"};

// The checksum manifest at `file` for a run on `start`, its findings told to `recorder`; null,
// said in one line on standard error, when it cannot be used: the run goes on without it.
// `kept`: the manifest the history keeps, for which the history's own line speaks when it lies
// on the medium under test.
std::unique_ptr<scanwerk::ManifestStore> open_manifest(const std::string& file,
                                                       const std::string& start,
                                                       scanwerk::RunRecorder& recorder, bool kept) {
  const std::string shown = scanwerk::visible_text(file);
  if (scanwerk::on_one_device(start, file)) {
    if (kept) return nullptr;
    std::fprintf(stderr,
                 "scanwerk: Keine Prüfsummenliste: %s liegt auf dem getesteten Datenträger.\n",
                 shown.c_str());
    return nullptr;
  }
  std::string problem;
  auto store = scanwerk::ManifestStore::open(
      file, std::time(nullptr),
      [&recorder](const scanwerk::ManifestFinding& finding) {
        const bool has_old = finding.kind != scanwerk::ManifestFinding::kAdded;
        const bool has_new = finding.kind != scanwerk::ManifestFinding::kGone;
        recorder.manifest_noted(kFindingKinds[finding.kind], finding.path,
                                has_old ? scanwerk::hash_text(finding.old_hash) : std::string(),
                                has_new ? scanwerk::hash_text(finding.new_hash) : std::string(),
                                finding.verified_s);
      },
      problem);
  if (!store) {
    std::fprintf(stderr, "scanwerk: Keine Prüfsummenliste: %s %s.\n", shown.c_str(),
                 problem.c_str());
  }
  return store;
}

// Passes everything on to the run's files and keeps what the end of the run tells.
// Starts the notice of the end of a run when a session bus is there: not waited for.
void send_notice(const std::string& folder, long long errors, bool stopped,
                 const std::string& report) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') return;
  char program[4096];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) return;
  program[length] = '\0';
  scanwerk::start_notifier(scanwerk::notifier_path_for(program), bus,
                           scanwerk::end_of_run_notice(scanwerk::visible_text(folder), errors,
                                                       stopped, scanwerk::visible_text(report)));
}

// Passes everything on to the run's files and keeps what the end of the run tells. The
// manifest's last findings (the files gone) come before the end's record. A desktop whose
// window is not the active one when the result is shown tells the end by a notice too.
class OutcomeRecorder final : public scanwerk::RunRecorder {
 public:
  OutcomeRecorder(scanwerk::RunRecorder& files, scanwerk::Frontend& frontend)
      : files_(files), frontend_(frontend) {}
  scanwerk::ManifestStore* manifest = nullptr;
  void run_started(const scanwerk::RunState& state) override { files_.run_started(state); }
  void entry_logged(const scanwerk::RunState& state, std::int64_t number, const std::string& text,
                    const scanwerk::EntryFacts& facts) override {
    files_.entry_logged(state, number, text, facts);
  }
  void report_made(const std::string& text) override { files_.report_made(text); }
  void result_ready(const scanwerk::RunState& state) override {
    files_.result_ready(state);
    if (frontend_.unattended()) return;  // told at the end, with the kept report
    const bool stopped = state.walk.abort;
    if ((state.errors.error_count > 0 || stopped) && frontend_.window_unseen()) {
      send_notice(state.run.start_path, state.errors.error_count, stopped, std::string());
    }
  }
  void run_ended(const scanwerk::RunState& state, int exit_status) override {
    errors = state.errors.error_count;
    folder = state.run.start_path;
    if (manifest != nullptr) manifest->finish(exit_status == scanwerk::kExitNoErrors);
    files_.run_ended(state, exit_status);
  }
  void manifest_noted(const std::string& kind, const std::string& path, const std::string& old_hash,
                      const std::string& new_hash, std::int64_t verified_s) override {
    files_.manifest_noted(kind, path, old_hash, new_hash, verified_s);
  }
  std::string kept_report() const override { return files_.kept_report(); }

  long long errors = 0;
  std::string folder;

 private:
  scanwerk::RunRecorder& files_;
  scanwerk::Frontend& frontend_;
};

// The notice at the end of an unattended run with errors, or stopped, with its kept report.
void notify_end(const OutcomeRecorder& outcome, int status) {
  if (status != scanwerk::kExitErrorsLogged && status != scanwerk::kExitStopped) return;
  send_notice(outcome.folder, outcome.errors, status == scanwerk::kExitStopped,
              outcome.kept_report());
}

// Two of the run's files named by one name (or by two names of one file) would overwrite one
// another: the re-test's records the earlier run's, the report the records. The problem's text,
// or empty when every file has a file of its own.
std::string shared_run_file(const scanwerk::RunOptions& options) {
  const std::pair<const char*, const std::optional<std::string>*> files[] = {
      {"--report", &options.report_file},
      {"--json", &options.json_file},
      {"--manifest", &options.manifest_file},
      {"--retest", &options.retest_file}};
  for (std::size_t a = 0; a < std::size(files); ++a) {
    for (std::size_t b = a + 1; b < std::size(files); ++b) {
      if (!*files[a].second || !*files[b].second) continue;
      const std::string& first = **files[a].second;
      const std::string& second = **files[b].second;
      struct stat one;
      struct stat other;
      const bool same_name = scanwerk::joined_start_path(absolute_start_path({first})) ==
                             scanwerk::joined_start_path(absolute_start_path({second}));
      const bool same_file = ::stat(first.c_str(), &one) == 0 &&
                             ::stat(second.c_str(), &other) == 0 && one.st_dev == other.st_dev &&
                             one.st_ino == other.st_ino;
      if (same_name || same_file) {
        return std::string(files[a].first) + " und " + files[b].first + " nennen dieselbe Datei " +
               scanwerk::visible_text(second) + ".";
      }
    }
  }
  return {};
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
  const scanwerk::CommandLine line = scanwerk::parse_command_line(args, requests.exists);
  if (const std::optional<int> status = scanwerk::answer_options(line, requests)) return *status;
  args = absolute_start_path(line.folder);
  // A re-test reads beneath the earlier run's start folder, and only what that run logged.
  scanwerk::RetestState retest;
  std::string retest_of;
  if (line.options.retest_file) {
    std::string problem;
    std::optional<scanwerk::RetestFile> earlier =
        scanwerk::load_retest(*line.options.retest_file, problem);
    if (!earlier) {
      std::fprintf(stderr, "scanwerk: %s\n", problem.c_str());
      return scanwerk::kExitUsage;
    }
    std::string given = scanwerk::joined_start_path(args);
    if (!given.empty() && given.back() != '/') given += '/';
    if (!given.empty() && given != earlier->start_folder) {
      std::fprintf(stderr, "scanwerk: %s stammt aus einem Lauf über %s, nicht über %s.\n",
                   scanwerk::visible_text(*line.options.retest_file).c_str(),
                   scanwerk::visible_text(earlier->start_folder).c_str(),
                   scanwerk::visible_text(given).c_str());
      return scanwerk::kExitUsage;
    }
    if (earlier->retest.targets.empty()) {
      std::printf("Scanwerk: %s hat keine Fehler verzeichnet; es gibt nichts erneut zu lesen.\n",
                  scanwerk::visible_text(*line.options.retest_file).c_str());
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    args = {earlier->start_folder};
    retest = std::move(earlier->retest);
    // Named whole, so that a kept record still says which file it read again.
    retest_of = scanwerk::joined_start_path(absolute_start_path({*line.options.retest_file}));
  }
  const auto variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return value;
  };
  const scanwerk::Settings settings = scanwerk::read_settings(variable);
  // The files the command line asks for are made before the run, so that a run that cannot
  // keep them does not start.
  std::string problem;
  if (const std::string shared = shared_run_file(line.options); !shared.empty()) {
    std::fprintf(stderr, "scanwerk: %s\n", shared.c_str());
    return scanwerk::kExitUsage;
  }
  const std::string history =
      settings.keep_history && !line.options.no_history
          ? scanwerk::history_folder(variable("XDG_STATE_HOME"), variable("HOME"))
          : std::string();
  // Where the history keeps the run is said on standard error where a person reads it: not
  // into the session's log of a desktop started from a file manager or the menu.
  const scanwerk::Frontend* chosen = nullptr;
  const std::unique_ptr<scanwerk::RunRecorder> recorder = scanwerk::make_run_files(
      {.report_file = line.options.report_file,
       .json_file = line.options.json_file,
       .history_folder = history,
       .retest_of = retest_of,
       .tell_where =
           [&chosen] {
             return chosen == nullptr || chosen->unattended() || isatty(STDIN_FILENO) == 1;
           }},
      problem);
  if (!recorder) {
    std::fprintf(stderr, "scanwerk: %s\n", problem.c_str());
    return scanwerk::kExitUsage;
  }
  // Before any other thread: every thread then has the stopping signals blocked.
  scanwerk::start_stop_signals();
  // As many descriptors as the system allows this process: the disk service sizes what it holds
  // from them.
  scanwerk::posix::raise_open_file_limit();
  // A forced desktop that cannot be reached ends the program with exit status 1.
  auto frontend = scanwerk::choose_frontend(settings.ui);
  if (!frontend) return 1;
  chosen = frontend.get();
  std::unique_ptr<scanwerk::DiskService> disk;
  std::unique_ptr<scanwerk::ClockService> clock;
  std::unique_ptr<scanwerk::RegistryService> registry;
  try {
    // The first stopping signal also ends a listing that runs (one that never ends, say), and
    // the walk's waits for a helper.
    disk = scanwerk::make_posix_disk(
        {.keep_page_cache = settings.keep_page_cache,
         .cross_mounts = settings.cross_mounts,
         .stop_requested = [] { return scanwerk::stop_signal_count() > 0; },
         .stop_asked = [] { return scanwerk::stop_signal_count() > 0; }});
    clock = scanwerk::make_posix_clock();
    registry = scanwerk::make_posix_registry();
  } catch (const std::bad_alloc&) {
    // No memory for the read buffers: the box of -12, never an abort.
    return frontend->run([&] { return scanwerk::end_before_run(frontend->desk(), -12); });
  }
  OutcomeRecorder outcome(*recorder, *frontend);
  // The checksum manifest, asked for or kept with the history (one per filesystem and folder):
  // the bytes are hashed as the reading pass reads them.
  std::unique_ptr<scanwerk::ManifestStore> manifest;
  std::unique_ptr<scanwerk::ManifestDisk> hashing;
  const std::string start = scanwerk::joined_start_path(args);
  const std::string manifest_file = line.options.manifest_file.value_or(
      history.empty() ? std::string() : scanwerk::manifest_place(history, start));
  if (!manifest_file.empty()) {
    manifest = open_manifest(manifest_file, start, outcome, !line.options.manifest_file);
    if (manifest) hashing = std::make_unique<scanwerk::ManifestDisk>(*disk, *manifest);
    outcome.manifest = manifest.get();
  }
  const int status = scanwerk::run_program(*frontend, hashing ? *hashing : *disk, *clock, *registry,
                                           args, settings, &outcome, std::move(retest));
  if (manifest) {
    if (!manifest->usable()) {
      std::fprintf(stderr, "scanwerk: Prüfsummenliste %s %s; der Lauf ging ohne sie weiter.\n",
                   scanwerk::visible_text(manifest_file).c_str(), manifest->problem().c_str());
    }
  }
  if (frontend->unattended()) notify_end(outcome, status);
  return status;
}
