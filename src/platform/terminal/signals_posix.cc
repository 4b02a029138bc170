// Signals and the terminal mode of an attended run.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/terminal/signals.h"

namespace scanwerk::terminal {

namespace {

// The handlers' state. Written by the logic thread only while no handler can run on it
// (before the handlers are installed, or with the guarded terminal -1).
struct GuardedTerminal {
  volatile sig_atomic_t fd = -1;
  termios original{};
  termios program_mode{};
  volatile sig_atomic_t pending_interrupt = 0;
  volatile sig_atomic_t interrupts = 0;
  bool at_exit_registered = false;
};
GuardedTerminal guarded;

void give_mode_back() {
  const int fd = guarded.fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &guarded.original);
}

void on_interrupt(int) {
  guarded.interrupts = guarded.interrupts + 1;
  if (guarded.interrupts >= 2) {
    give_mode_back();
    const int fd = guarded.fd;
    if (fd >= 0) {
      const ssize_t ignored = write(fd, "\n", 1);
      (void)ignored;
    }
    _exit(130);
  }
  guarded.pending_interrupt = 1;
}

// SIGTERM, SIGHUP, SIGQUIT, SIGABRT: the mode back, then the signal's own action.
void on_ending_signal(int number) {
  give_mode_back();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
  raise(number);
}

void on_stop(int) {
  give_mode_back();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(SIGTSTP);
  // Continued.
  action.sa_handler = on_stop;
  sigaction(SIGTSTP, &action, nullptr);
  const int fd = guarded.fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &guarded.program_mode);
}

void set_handler(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait for a key ends at a Ctrl-C
  sigaction(number, &action, nullptr);
}

}  // namespace

void install_signal_handling(int tty, const termios* original, const termios* program_mode) {
  guarded.fd = -1;
  if (tty >= 0 && original != nullptr) {
    guarded.original = *original;
    guarded.program_mode = program_mode != nullptr ? *program_mode : *original;
    guarded.fd = tty;
  }
  guarded.pending_interrupt = 0;
  guarded.interrupts = 0;
  if (!guarded.at_exit_registered) {
    std::atexit(give_mode_back);
    guarded.at_exit_registered = true;
  }
  set_handler(SIGINT, on_interrupt);
  set_handler(SIGTERM, on_ending_signal);
  set_handler(SIGHUP, on_ending_signal);
  set_handler(SIGQUIT, on_ending_signal);
  set_handler(SIGABRT, on_ending_signal);
  if (guarded.fd >= 0) set_handler(SIGTSTP, on_stop);
  set_handler(SIGPIPE, SIG_IGN);
}

void restore_terminal_mode() {
  give_mode_back();
  guarded.fd = -1;
}

bool take_interrupt() {
  if (guarded.pending_interrupt == 0) return false;
  guarded.pending_interrupt = 0;
  return true;
}

int interrupt_count() {
  return guarded.interrupts;
}

}  // namespace scanwerk::terminal
