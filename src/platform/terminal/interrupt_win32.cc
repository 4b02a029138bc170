#include "platform/terminal/interrupt_win32.h"

#include <windows.h>

#include <atomic>

#include "platform/terminal/interrupt.h"

namespace scanwerk::terminal {

namespace {

// The system calls the handler on a thread of its own.
std::atomic<int> pending_interrupts{0};
std::atomic<int> interrupts{0};

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // fetch_add returns the old value, so the second press gives 1 + 1 = 2 and ends the process even
  // if the first was already taken.
  if (interrupts.fetch_add(1) + 1 >= 2) ExitProcess(130);
  pending_interrupts.fetch_add(1);
  return TRUE;
}

}  // namespace

void install_interrupt_handling() {
  // Ctrl-C is the stop key of an unattended run: taken also where it was handed down ignored
  // (a start in a process group of its own, "start /b").
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool take_interrupt() {
  int pending = pending_interrupts.load();
  while (pending > 0) {
    if (pending_interrupts.compare_exchange_weak(pending, pending - 1)) return true;
  }
  return false;
}

int interrupt_count() {
  return interrupts.load();
}

}  // namespace scanwerk::terminal
