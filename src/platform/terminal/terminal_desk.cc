/*
 * Serves dialogs, report, tones and mail link through one shared Console, and branches on whether
 * that console is attended. Attended, dialogs loop on single keys until one decides; unattended,
 * they answer at once or take one line of input. Methods that put something out flush the console
 * first, so that text printed earlier keeps its place ahead of theirs. The report is written
 * before the terminal's clipboard is set, and a failed write ends the call with error 67.
 */
#include "platform/terminal/terminal_desk.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/failure.h"
#include "platform/terminal/base64.h"
#include "platform/terminal/interrupt.h"
#include "platform/terminal/line_editor.h"
#include "platform/terminal/mail_handover.h"
#include "text/cut.h"
#include "text/escape.h"

namespace scanwerk::terminal {

int TerminalDesk::message_box(const std::string& text, const std::string& caption, int flags) {
  console_.flush();
  const std::string shown_text = first_characters(text, kMessageBoxCharacters);
  const std::string shown_caption = first_characters(caption, kMessageBoxCharacters);
  // Only this exact value makes a question; with other flags the box has OK alone, and Esc, an
  // interrupt or the end of input give kIdOk too.
  const bool question = flags == kMbOkCancelQuestion;
  if (!console_.attended()) {
    console_.say(shown_caption + "\n" + shown_text + "\n");
    return kIdOk;
  }
  // Keys typed before the box stood there answer nothing.
  console_.forget_typed_keys();
  console_.say("\n" + shown_caption + "\n" + shown_text + "\n");
  console_.write_tty(question ? "[Enter] OK   [Esc] Abbrechen " : "[Enter] OK ");
  int answer = kIdOk;
  for (;;) {
    const Key key = console_.read_key(true);
    if (key.kind == Key::kEnter) break;
    // The end of input has to close the box as Esc does, or the loop would wait for a key that
    // cannot come.
    if (key.kind == Key::kEscape || key.kind == Key::kInterrupt || key.kind == Key::kEndOfInput) {
      answer = question ? kIdCancel : kIdOk;
      break;
    }
  }
  console_.say(answer == kIdOk ? "> OK\n" : "> Abbrechen\n");
  return answer;
}

std::string TerminalDesk::file_open_dialog(const std::string& title, const std::string&,
                                           const std::string&, const std::string& start_folder) {
  console_.flush();
  const char* home_variable = std::getenv("HOME");
  const std::string home = home_variable != nullptr ? home_variable : "";
  if (!console_.attended()) {
    std::string line;
    // A failed read and an empty line both give the empty string, the same result as a cancelled
    // prompt.
    if (!console_.read_line(line) || line.empty()) {
      console_.say(title + "\n(keine Eingabe)\n");
      return std::string();
    }
    // A line past the text limit is no folder; the run says so, without the line.
    if (line.size() > kTextLimitBytes) {
      console_.say(title + "\n");
      return line;
    }
    console_.say(title + "\n" + line + "\n");
    return resolve_answer(start_folder, home, line);
  }

  console_.forget_typed_keys();
  console_.say("\n" + title + "\n" + "Pfad ab " + start_folder +
               "/ eingeben (Tab ergänzt; Esc oder leere Eingabe bricht ab):\n");
  LineEditor editor(start_folder, home);
  // The carriage return and the erase to the line's end redraw the prompt in place, so a shortened
  // line leaves no old characters behind.
  const auto redraw = [&] { console_.write_tty("\r\x1b[K> " + visible_lines(editor.line())); };
  redraw();
  for (;;) {
    const LineEditor::Result result = editor.feed(console_.read_key(true));
    if (result == LineEditor::Result::kAccepted) {
      console_.write_tty("\n");
      return resolve_answer(start_folder, home, editor.line());
    }
    if (result == LineEditor::Result::kCancelled) {
      console_.write_tty("\n");
      return std::string();
    }
    // The names go out on a line of their own, and the redraw after them puts the prompt back
    // below.
    if (!editor.candidates().empty()) {
      std::string list = "\n";
      for (const std::string& name : editor.candidates()) list += name + "  ";
      console_.say(list + "\n");
    }
    redraw();
  }
}

void TerminalDesk::clipboard_set_text(const std::string& text) {
  console_.flush();
  if (!console_.write_report(text)) {
    // Taken before the message is built, since later calls may overwrite errno.
    const int error = errno;
    console_.log(std::string("Scanwerk: Der Bericht konnte nicht auf die Standardausgabe "
                             "geschrieben werden: ") +
                 std::generic_category().message(error) + "\n");
    raise_failure(67);
  }
  // The terminal's own clipboard too, where it takes the sequence.
  console_.write_tty("\x1b]52;c;" + base64(visible_lines(text)) + "\x07");
}

void TerminalDesk::tone(int frequency_hz, int duration_ticks) {
  console_.flush();
  if (frequency_hz < 20 || !console_.attended()) return;
  if (duration_ticks >= 4) console_.write_tty("\a");
  // The wait is one tick longer than the count: 4 rings the bell and sleeps 5 ticks, 0 sleeps one
  // in silence, -1 does not wait.
  if (duration_ticks + 1 > 0) {
    std::this_thread::sleep_for((static_cast<std::int64_t>(duration_ticks) + 1) * kClockTick);
  }
}

void TerminalDesk::entry_logged(const std::string& entry) {
  if (console_.attended()) return;
  console_.flush();
  console_.log(entry + "\n");
}

bool TerminalDesk::stop_signalled() {
  return interrupt_count() > 0;
}

void TerminalDesk::shell_execute(const std::string& url) {
  console_.flush();
  // Unattended, the mail question answered itself: a scheduled run must not open a mail draft
  // on a desktop it happens to reach. The link is printed instead, as where no desktop is.
  if (console_.attended() && desktop_reachable() && open_with_desktop(url)) return;
  console_.log("Mail: " + url + "\n");
}

}  // namespace scanwerk::terminal
