// The terminal front end's part that is the same on every system; its system's part (the
// terminal's mode, the signals or the console's Ctrl-C) is in terminal_frontend_posix.cc and
// terminal_frontend_win32.cc.
#include "platform/terminal/terminal_frontend.h"

namespace scanwerk::terminal {

TerminalFrontend::TerminalFrontend(Channels channels, bool owns_tty)
    : channels_(channels), own_tty_(owns_tty), console_(channels, nullptr) {}

int TerminalFrontend::run_flushed(const std::function<int()>& program) {
  const int status = program();
  console_.flush();
  return status;
}

}  // namespace scanwerk::terminal
