// Signals and the terminal mode of an attended run.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/stop_signals.h"
#include "platform/terminal/signals.h"

namespace scanwerk::terminal {

namespace {

// The handlers' state. Written by the logic thread only while no handler can run on it
// (before the handlers are installed, or with the guarded terminal -1).
struct GuardedTerminal {
  volatile sig_atomic_t fd = -1;
  termios original{};
  termios program_mode{};
  bool at_exit_registered = false;
};
GuardedTerminal guarded;

void give_mode_back() {
  const int fd = guarded.fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &guarded.original);
}

// Before the second stopping signal ends the program: the mode back, and the next line for the
// shell's prompt. Runs on the signal watcher's thread.
void before_stop_end() {
  give_mode_back();
  const int fd = guarded.fd;
  if (fd >= 0) {
    const ssize_t ignored = write(fd, "\n", 1);
    (void)ignored;
  }
}

void set_handler(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait for a key ends at a Ctrl-C
  sigaction(number, &action, nullptr);
}

// SIGQUIT, SIGABRT: the mode back, then the signal's own action.
void on_ending_signal(int number) {
  give_mode_back();
  raise_with_default_action(number);
}

void on_stop(int) {
  give_mode_back();
  raise_with_default_action(SIGTSTP);
  // Continued.
  set_handler(SIGTSTP, on_stop);
  const int fd = guarded.fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &guarded.program_mode);
}

}  // namespace

void install_signal_handling(int tty, const termios* original, const termios* program_mode) {
  guarded.fd = -1;
  if (tty >= 0 && original != nullptr) {
    guarded.original = *original;
    guarded.program_mode = program_mode != nullptr ? *program_mode : *original;
    guarded.fd = tty;
  }
  if (!guarded.at_exit_registered) {
    std::atexit(give_mode_back);
    guarded.at_exit_registered = true;
  }
  // Ctrl-C, SIGTERM and SIGHUP are the stopping signals (platform/stop_signals.h); the others
  // get a handler only where there is a terminal mode to give back, so that an unattended run
  // ends by their plain default action.
  set_stop_wake_target();
  set_stop_end_hook(before_stop_end);
  if (guarded.fd >= 0) {
    set_handler(SIGQUIT, on_ending_signal);
    set_handler(SIGABRT, on_ending_signal);
    set_handler(SIGTSTP, on_stop);
  }
  set_handler(SIGPIPE, SIG_IGN);
}

void restore_terminal_mode() {
  give_mode_back();
  guarded.fd = -1;
}

bool take_interrupt() {
  return take_stop_request();
}

int interrupt_count() {
  return stop_signal_count();
}

}  // namespace scanwerk::terminal
