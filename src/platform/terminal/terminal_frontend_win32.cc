// The terminal front end on Windows: unattended only. Standard input is a file, a pipe or the
// NUL device; the report goes to standard output as UTF-8 bytes, the boxes' texts to standard
// error.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/terminal/interrupt_win32.h"
#include "platform/terminal/terminal_frontend.h"

namespace scanwerk::terminal {

TerminalFrontend::~TerminalFrontend() = default;

int TerminalFrontend::run(const std::function<int()>& program) {
  install_interrupt_handling();
  return run_flushed(program);
}

}  // namespace scanwerk::terminal

namespace scanwerk {

std::unique_ptr<Frontend> make_terminal_frontend() {
  // The bytes as written: no CR before every LF, no end at a Ctrl-Z in the input.
  for (int fd : {0, 1, 2}) _setmode(fd, _O_BINARY);
  terminal::Channels channels;
  channels.attended = false;
  return std::make_unique<terminal::TerminalFrontend>(channels, false);
}

}  // namespace scanwerk
