// Ctrl-C and Ctrl-Break in the console on Windows: the first is kept until the program asks for
// it (take_interrupt), the second ends the program at once with exit status 130.
#pragma once

namespace scanwerk::terminal {

void install_interrupt_handling();

}  // namespace scanwerk::terminal
