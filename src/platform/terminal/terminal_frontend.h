// The terminal front end: the window and desk services on a text terminal.
//
// Attended (standard input is a terminal): progress and prompts go to the terminal (/dev/tty),
// standard output carries the report alone. The progress window is a block of lines redrawn in
// place at every graph step: the printed status text and the throughput curve in text
// characters. Any key and Ctrl-C stop the reading pass; message boxes and the folder dialog are
// prompts.
//
// Unattended (standard input is no terminal): no prompts and no escape sequences. Message boxes
// take OK at once and show their text on standard error; the folder dialog takes one line of
// standard input; progress goes to standard error as plain lines, at most one every 5 seconds.
//
// In both, the clipboard's text is the report on standard output (LF line ends); a report that
// cannot be written is said on standard error and fails with 67.
#pragma once

#include <functional>
#include <memory>

#include "platform/frontend.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal_desk.h"
#include "platform/terminal/terminal_window.h"

namespace scanwerk::terminal {

class TerminalFrontend : public Frontend {
 public:
  // `owns_tty`: the terminal's descriptor was opened for the front end and is closed with it.
  TerminalFrontend(Channels channels, bool owns_tty);
  ~TerminalFrontend() override;

  WindowService& window() override { return window_; }
  DeskService& desk() override { return desk_; }
  int run(const std::function<int()>& program) override;
  bool unattended() const override { return !channels_.attended; }

 private:
  // Runs `program` and shows what it left printed; its exit status.
  int run_flushed(const std::function<int()>& program);

  Channels channels_;
  bool own_tty_ = false;
  Console console_;
  TerminalWindow window_{console_};
  TerminalDesk desk_{console_};
};

}  // namespace scanwerk::terminal
