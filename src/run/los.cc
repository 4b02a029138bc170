// Start-up, the run and the run report.
#include "run/los.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "display/zeit_term.h"
#include "errors/error_log.h"
#include "errors/report.h"
#include "numbers/number_text.h"
#include "platform/exit_status.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "platform/progress_window.h"
#include "run/command_line.h"
#include "shell/registration.h"
#include "state/proc.h"
#include "text/cut.h"
#include "text/escape.h"
#include "walk/walk.h"

namespace scanwerk {

namespace {

// The process's current folder, empty when it cannot be had (removed, no permission).
std::string current_folder_text() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) return std::string();
  // UTF-8 on every system (a plain string would be the system's narrow code page on Windows).
  const std::u8string text = folder.u8string();
  return std::string(text.begin(), text.end());
}

// Brings the start path into the form of a folder path ending in the separator. A path that
// ends in it already is taken as it stands; otherwise a path that is no folder is cut back to the
// folder that holds it.
void normalise_start_path(RunState& state) {
  std::string& path = state.run.start_path;
  if (!path.empty() && path.back() == kPathSeparator) return;
  if (!state.services.disk.folder_exists(path)) {
    const std::size_t last_separator = path.rfind(kPathSeparator);
    if (last_separator != std::string::npos) path.erase(last_separator);
  }
  path += kPathSeparator;
}

// A kernel's own filesystem (/proc, /sys, ...) holds no medium: no run, a box that says so.
void refuse_kernel_filesystem(RunState& state, const TreeStart& start) {
  if (start.kind != TreeStart::kKernelFilesystem) return;
  const std::string& line_break = state.run.line_break;
  state.services.desk.message_box(visible_text(state.run.start_path) + line_break +
                                      "liegt im Dateisystem '" + visible_text(start.filesystem) +
                                      "' des Betriebssystems." + line_break +
                                      "Dort ist kein Datenträger, der getestet werden könnte.",
                                  "Scanwerk", kMbOk);
  throw ProgramEnd{kExitKernelFilesystem};
}

void set_up_layout_and_buffers(RunState& state) {
  DisplayState& display = state.display;
  display.line_height = kProgressLineHeight;
  display.graph_height = kProgressGraphHeight;
  display.window_width = kProgressWidth;
  display.window_height = kProgressHeight;
  state.walk.dta_stack.assign(kDtaStackInitialBytes, 0);
  state.read.read_block_size_bytes = kReadBlockSizeBytes;
  state.read.read_buffer.assign(kReadBufferBytes, std::byte{0});
}

// The progress window, just inside the lower right corner of the desktop.
void open_progress_window(RunState& state) {
  WindowService& window = state.services.window;
  const DisplayState& display = state.display;
  const Size desktop = state.services.desk.desktop_size();
  window.open_window(desktop.width, desktop.height, display.window_width, display.window_height);
  // The window shows the title's first characters; the path is cut to them here, where it can
  // be cut between its own characters instead of inside an escape of its visible form.
  const std::string title_start = "Leses oder lasses: ";
  window.set_title(title_start +
                   visible_start(state.run.start_path, kTitleCharacters - title_start.size()));
  window.set_client_size(display.window_width, display.window_height);
  const Rect outer = window.outer_rect();
  window.move_window(outer.left - outer.width - 2, outer.top - outer.height - 2);
  window.clear_white();
  window.select_font();
}

// After a counting pass with errors the user decides whether to go on. Cancel leaves the
// error log on the clipboard and ends the program: stopped before its reading pass, with errors
// logged and nothing read, so the exit status says stopped, never "no errors".
void ask_after_counting_errors(RunState& state) {
  DeskService& desk = state.services.desk;
  const std::string& line_break = state.run.line_break;
  desk.tone(220, 9);
  state.services.window.clear_white();
  state.services.window.print_text(error_log_text(state) + line_break);
  const std::string question = int_text(state.errors.error_count) + " Scannfehler passiert!" +
                               line_break + "Trotzdem weitermachen?" + line_break +
                               "(Daten auch im Clipbrd)";
  const int answer = desk.message_box(question, "Scanwerk", kMbOkCancelQuestion);
  // A stop while the question waited ends the run as a stop in the counting pass does.
  if (desk.stop_signalled()) {
    state.walk.abort = true;
    return;
  }
  if (answer == kIdCancel) {
    desk.clipboard_set_text(error_log_text(state));
    throw ProgramEnd{kExitStopped};
  }
}

// The counts, the log and the graph state start afresh for the reading pass.
void prepare_reading_pass(RunState& state) {
  DisplayState& display = state.display;
  state.walk.folder_count = 0;
  state.walk.file_count = 0;
  state.errors.error_log.clear();
  state.errors.error_count = 0;
  state.errors.entries_not_kept = 0;
  state.walk.reading_pass = true;
  display.highest_current_rate_kbs = 1;
  state.services.window.set_transparent(true);
  display.rate_samples.assign(kSampleSlots, 0);
  display.position_samples.assign(kSampleSlots, 0);
  display.lowest_current_rate_kbs = kLowestRateStartKbs;
  // The curve's scale is defined even for a graph step that comes before the first byte.
  display.rate_span_kbs = 1;
}

// The run: start folder, counting pass, question, reading pass, outcome, report, mail.
void run_steps(RunState& state) {
  RunControlState& run = state.run;
  DeskService& desk = state.services.desk;
  WindowService& window = state.services.window;
  const std::string& line_break = run.line_break;

  if (run.start_path.empty()) {
    run.start_path = desk.file_open_dialog(
        "Scanwerk " + run.version_text + ": Ein Verzeichnis zum Testlesen auswählen:", "*.*",
        "egal", current_folder_text());
    // A stop while the dialog waited (or the folder line was read) ends the program before the
    // run: there is nothing to report yet.
    if (desk.stop_signalled()) throw ProgramEnd{kExitStopped};
    if (run.start_path.size() > kTextLimitBytes) {
      desk.message_box(
          "Die Eingabe ist länger als " + punktzahl(state, static_cast<double>(kTextLimitBytes)) +
              " Bytes und kann kein Ordner sein." + line_break + "Aufruf:  scanwerk [ORDNER]",
          "Scanwerk", kMbOk);
      throw ProgramEnd{kExitUsage};
    }
    chk_reg(state);
    if (run.start_path.empty()) throw ProgramEnd{0};
  }
  normalise_start_path(state);
  // The start folder is held from here to the end of the run, whatever its path names meanwhile.
  struct TreeHold {
    DiskService& disk;
    ~TreeHold() { disk.release_tree(); }
  } hold{state.services.disk};
  refuse_kernel_filesystem(state, state.services.disk.hold_tree(run.start_path));
  if (state.recorder != nullptr) state.recorder->run_started(state);
  set_up_layout_and_buffers(state);
  open_progress_window(state);

  rek_dir(state, run.start_path);
  desk.clipboard_clear();
  // A stop before the reading pass (in the counting pass, or while its question waited) ends
  // the run as a stop in the reading pass does: with the outcome and the report, nothing read.
  if (desk.stop_signalled()) state.walk.abort = true;
  if (!state.walk.abort && state.errors.error_count != 0) ask_after_counting_errors(state);

  if (!state.walk.abort) {
    prepare_reading_pass(state);
    rek_dir(state, run.start_path);
  }

  zeit_term(state, run.start_path);
  if (state.display.status_text.size() < 65) window.close_window();

  const double shortfall_bytes = state.walk.total_bytes - state.read.bytes_read;
  if (state.walk.total_bytes != state.read.bytes_read) {
    EntryFacts facts;
    facts.kind = EntryKind::shortfall;
    facts.bytes_left = static_cast<std::int64_t>(shortfall_bytes);
    add_fehler(state, "Es wurden " + punktzahl(state, shortfall_bytes) + " bytes nicht gelesen!",
               facts);
    // An abort alone is no error; its entry stays in the log.
    if (state.walk.abort) --state.errors.error_count;
  }

  if (state.errors.error_count != 0) {
    window.clear(7);
    window.print_text(error_log_text(state) + line_break);
    desk.tone(220, 9);
  } else {
    desk.tone(880, 4);
  }

  run_report(state);

  if (state.errors.error_count != 0) {
    const std::string question =
        "Darf dazu eine EMail an den Programmierer vorbereitet werden?" + line_break +
        "Wenn ja, dann bitte den Inhalt des Clipboardes (mit Strg V) als Mailtext einfügen.";
    if (desk.message_box(question, "Scanwerk", kMbOkCancelQuestion) == kIdOk) {
      mail_fehler(state, "");
    }
  }
}

// The rate bar of the result box: 120 characters, a "|" at every 30th, and one "i" for every
// 1,000 / 6 KB/s of the total rate in front.
std::string rate_bar(double total_rate_kbs) {
  std::string bar;
  for (int group = 0; group < 4; ++group) bar += std::string(29, '\'') + "|";
  const double letters = std::trunc(total_rate_kbs * 6.0 / 1000.0);
  const int filled = letters >= 120.0 ? 120 : (letters > 0.0 ? static_cast<int>(letters) : 0);
  for (int position = 1; position <= filled; ++position) {
    if (position % 30 != 0) bar[static_cast<std::size_t>(position - 1)] = 'i';
  }
  return bar;
}

}  // namespace

void los(RunState& state) {
  state.proc_index = static_cast<std::int16_t>(Proc::los);
  std::optional<std::int32_t> failure_number;
  try {
    run_steps(state);
  } catch (const Failure& failure) {
    failure_number = failure.number;
  } catch (const std::bad_alloc&) {
    failure_number = -12;
  }
  if (failure_number) {
    const std::int16_t part = take_failing_part(state);
    unexpected_error_report(state, *failure_number, part);
  }
}

void run_report(RunState& state) {
  RunControlState& run = state.run;
  DisplayState& display = state.display;
  DeskService& desk = state.services.desk;
  const std::string& line_break = run.line_break;

  if (state.read.bytes_read > 0) {
    run.message_text =
        display.status_text + line_break + rate_bar(display.total_rate_kbs) + " 20.000";
  }
  if (state.recorder != nullptr) state.recorder->result_ready(state);
  desk.message_box(run.message_text, "Scanwerk: (Daten auch im Clipbrd)", kMbOk);
  state.services.window.close_window();

  ClockService& clock = state.services.clock;
  const std::string header = "Scanwerk " + run.version_text + ", " + clock.date_text() + ", " +
                             clock.time_text() + ", Pfad=";
  check_text_limit(header.size() + display.status_text.size());
  display.status_text = header + display.status_text;
  // The log has its own, larger limit: the report always carries it whole.
  desk.clipboard_set_text(display.status_text + line_break + error_log_text(state) + line_break);
}

int program_main(const std::vector<std::string>& args, Services services, const Settings& settings,
                 RunRecorder* recorder, RetestState retest) {
  RunState state(services);
  state.recorder = recorder;
  state.retest = std::move(retest);
  const int status = [&] {
    try {
      state.run.version_text = kVersionText;
      // Moved in whole: assigning the literal itself makes GCC 12 warn falsely
      // (-Wmaybe-uninitialized) about the string's own, still empty buffer.
      state.run.line_break = std::string(kCrLf);
      state.run.maintainer_address = settings.maintainer_address;
      std::string start_path;
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) start_path += ' ';
        start_path += args[i];
      }
      check_text_limit(start_path.size());
      state.run.start_path = std::move(start_path);
      los(state);
    } catch (const ProgramEnd& end) {
      return end.exit_code;
    } catch (const Failure& failure) {
      return end_before_run(state.services.desk, failure.number);
    } catch (const std::bad_alloc&) {
      return end_before_run(state.services.desk, -12);
    }
    if (state.run.failure_reported) return kExitFailureReported;
    // A stopped run's answer is incomplete, whatever it found before the stop.
    if (state.walk.abort) return kExitStopped;
    return state.errors.error_count != 0 ? kExitErrorsLogged : kExitNoErrors;
  }();
  if (recorder != nullptr) recorder->run_ended(state, status);
  return status;
}

// A failure outside the run's trap: a message box shows its number, which becomes the exit
// status. Nothing that goes wrong while it is shown changes that.
int end_before_run(DeskService& desk, std::int32_t error_number) {
  try {
    desk.message_box("Fehler-Nr. " + int_text(error_number) + ": " + error_text(error_number),
                     "Scanwerk", kMbOk);
  } catch (...) {
  }
  return error_number;
}

}  // namespace scanwerk
