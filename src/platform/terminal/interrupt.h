// Ctrl-C as the run's abort key, on every system: the window and the console ask for it here.
// Each system's front end installs what catches it (signals.h on POSIX systems).
#pragma once

namespace scanwerk::terminal {

// True once for every Ctrl-C that no one asked for yet.
bool take_interrupt();
// The number of Ctrl-C since the handlers were installed.
int interrupt_count();

}  // namespace scanwerk::terminal
