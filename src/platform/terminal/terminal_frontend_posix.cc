// The terminal front end.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/terminal/signals.h"
#include "platform/terminal/terminal_frontend.h"

namespace scanwerk::terminal {

TerminalFrontend::~TerminalFrontend() {
  if (own_tty_ && channels_.tty_in >= 0) ::close(channels_.tty_in);
}

int TerminalFrontend::run(const std::function<int()>& program) {
  termios original{};
  termios program_mode{};
  const bool have_mode = channels_.attended && tcgetattr(channels_.tty_in, &original) == 0;
  if (have_mode) {
    program_mode = original;
    // Keys arrive one by one without echo and without waiting; Ctrl-C stays a signal; Ctrl-S
    // is a key like any other and does not hold the output.
    program_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    program_mode.c_iflag &= ~static_cast<tcflag_t>(IXON);
    program_mode.c_cc[VMIN] = 0;
    program_mode.c_cc[VTIME] = 0;
  }
  install_signal_handling(have_mode ? channels_.tty_in : -1, &original, &program_mode);
  if (have_mode) tcsetattr(channels_.tty_in, TCSANOW, &program_mode);
  struct ModeBack {
    ~ModeBack() { restore_terminal_mode(); }
  } mode_back;
  return run_flushed(program);
}

}  // namespace scanwerk::terminal

namespace scanwerk {

std::unique_ptr<Frontend> make_terminal_frontend() {
  terminal::Channels channels;
  channels.attended = isatty(STDIN_FILENO) == 1;
  bool owns_tty = false;
  if (channels.attended) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty >= 0) {
      channels.tty_in = tty;
      channels.tty_out = tty;
      owns_tty = true;
    } else {
      channels.tty_in = STDIN_FILENO;
      channels.tty_out = isatty(STDERR_FILENO) == 1 ? STDERR_FILENO : STDIN_FILENO;
    }
  }
  return std::make_unique<terminal::TerminalFrontend>(channels, owns_tty);
}

}  // namespace scanwerk
