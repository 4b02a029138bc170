/*
 * Takes a start from the parsed command line to the run itself. Requests that need no run are
 * answered first and end the program with their own exit status; otherwise a front end is picked
 * and the run is started inside it. Platform differences come in through the early requests'
 * fields, so the entry programs share this logic. With a recorder, the run gets a wrapped desk
 * that passes the report's text to both sides.
 */
#include "run/program_entry.h"

#include <cstdio>

#include "run/command_line.h"
#include "run/help_text.h"
#include "run/los.h"

namespace scanwerk {

namespace {

// The front end's desk, which also hands the report (the clipboard's text) to the recorder
// before the front end shows it: the files get it as standard output does.
class RecordingDesk final : public DeskService {
 public:
  RecordingDesk(DeskService& desk, RunRecorder& recorder) : desk_(desk), recorder_(recorder) {}
  Size desktop_size() override { return desk_.desktop_size(); }
  int message_box(const std::string& text, const std::string& caption, int flags) override {
    return desk_.message_box(text, caption, flags);
  }
  std::string file_open_dialog(const std::string& title, const std::string& filter,
                               const std::string& preset_name,
                               const std::string& start_folder) override {
    return desk_.file_open_dialog(title, filter, preset_name, start_folder);
  }
  void clipboard_clear() override { desk_.clipboard_clear(); }
  void clipboard_set_text(const std::string& text) override {
    recorder_.report_made(text);
    desk_.clipboard_set_text(text);
  }
  void tone(int frequency_hz, int duration_ticks) override {
    desk_.tone(frequency_hz, duration_ticks);
  }
  void entry_logged(const std::string& entry) override { desk_.entry_logged(entry); }
  void shell_execute(const std::string& url) override { desk_.shell_execute(url); }
  bool stop_signalled() override { return desk_.stop_signalled(); }

 private:
  // Neither is owned: both must outlive the wrapper, which run_program keeps only while
  // program_main runs.
  DeskService& desk_;
  RunRecorder& recorder_;
};

}  // namespace

// Returns the exit status when the program is to end here; nullopt tells the caller to go on to
// the run.
std::optional<int> answer_options(const CommandLine& line, const EarlyRequests& system) {
  CommandLineRequest request = line.request;
  std::string offending = line.offending;
  // Where run files are not supported, asking for one becomes a usage error. Only the first in
  // this order is named: --json together with --manifest reports "--json".
  if (request == CommandLineRequest::run && !system.run_files && line.options.any_file()) {
    request = CommandLineRequest::usage;
    offending = line.options.report_file   ? "--report"
                : line.options.json_file   ? "--json"
                : line.options.retest_file ? "--retest"
                                           : "--manifest";
  }
  if (request != CommandLineRequest::run && system.before_answer) system.before_answer();
  switch (request) {
    case CommandLineRequest::help:
      std::fputs(system.help_text != nullptr ? system.help_text : kHelpText, stdout);
      // Output is buffered, so a failed write, to a full disk say, may show only at the flush; it
      // then gives status 1.
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLineRequest::version:
      std::printf("Scanwerk %s\n", kVersionText);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLineRequest::remove_menu_entry:
      if (system.remove_menu_entry) return system.remove_menu_entry();
      [[fallthrough]];
    case CommandLineRequest::usage: {
      // The fall-through above can arrive without an offending argument; the option itself is then
      // named.
      const std::string argument = offending.empty() ? "--remove-menu-entry" : offending;
      std::fputs((system.usage != nullptr ? system.usage(argument)
                                          : usage_text(argument, line.missing_file))
                     .c_str(),
                 stderr);
      return kExitUsage;
    }
    case CommandLineRequest::run:
      break;
  }
  return std::nullopt;
}

// The arguments "/mnt/My" and "Disk" give "/mnt/My Disk", so an unquoted folder with single blanks
// still works. No arguments give an empty path.
std::string joined_start_path(const std::vector<std::string>& args) {
  std::string path;
  for (std::size_t i = 0; i < args.size(); ++i) path += (i == 0 ? "" : " ") + args[i];
  return path;
}

std::unique_ptr<Frontend> choose_frontend(UiChoice ui) {
  if (ui == UiChoice::terminal) return make_terminal_frontend();
  auto desktop = make_desktop_frontend({.forced = ui == UiChoice::desktop});
  // A desktop asked for explicitly is returned even when null, so the caller must check; otherwise
  // the terminal steps in.
  if (desktop || ui == UiChoice::desktop) return desktop;
  return make_terminal_frontend();
}

int run_program(Frontend& frontend, DiskService& disk, ClockService& clock,
                RegistryService& registry, const std::vector<std::string>& args,
                const Settings& settings, RunRecorder* recorder, RetestState retest) {
  // The callable moves `retest` out, so it can serve only one call.
  return frontend.run([&] {
    if (recorder == nullptr) {
      return program_main(args, {disk, clock, frontend.window(), frontend.desk(), registry},
                          settings, nullptr, std::move(retest));
    }
    RecordingDesk desk(frontend.desk(), *recorder);
    return program_main(args, {disk, clock, frontend.window(), desk, registry}, settings, recorder,
                        std::move(retest));
  });
}

}  // namespace scanwerk
