// Signals and the terminal mode of an attended run.
//
// Ctrl-C, SIGTERM and SIGHUP stop the run (platform/stop_signals.h): the first is kept until the
// program asks for it (take_interrupt), the second ends the program at once by the signal itself,
// after the terminal got its mode back. Whatever else ends the program (a normal return, exit(),
// SIGQUIT, SIGABRT) gives the terminal its mode back too; Ctrl-Z gives it back while the program
// is stopped and takes the program's mode again when it continues. SIGPIPE is ignored, so that a
// closed pipe shows as a write error and does not end the program unseen.
//
// The handlers need their state outside any object; it lives in signals_posix.cc and belongs to
// the front end alone.
#pragma once

#include <termios.h>

#include "platform/terminal/interrupt.h"

namespace scanwerk::terminal {

// Installs the handlers. `tty` is the terminal whose mode is guarded, -1 for none; `original`
// is its mode to give back, `program_mode` the one to take again after a stop. Calling it again
// replaces the terminal and modes.
void install_signal_handling(int tty, const termios* original, const termios* program_mode);
// Gives the terminal its original mode back now and stops guarding it.
void restore_terminal_mode();

}  // namespace scanwerk::terminal
