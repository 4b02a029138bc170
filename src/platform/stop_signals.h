// The signals that stop a run: SIGINT (Ctrl-C), SIGTERM and SIGHUP, in every front end.
//
// The first of them stops the reading pass as the abort key does: the front end's next_event
// reports it (take_stop_request), and the run goes on to its report. The second ends the program
// at once by the signal's own default action (the shell shows 128 + its number), after the front
// end's end hook (the terminal gives its mode back).
//
// How: start_stop_signals blocks the three in the calling thread before any other thread exists,
// so every thread inherits the block, and one watcher thread takes them with sigwait. No handler
// of the program ever runs for them, so a read that waits in the kernel (a FUSE request its
// daemon has not taken yet) is never held up by one: the second signal is delivered with its
// default action, which the kernel lets end such a wait. The logic thread is woken from a wait
// in poll() by SIGURG, whose handler does nothing.
//
// One state for the whole process, also for the desktop plug-in. The plug-in
// (platform/qt/plugin) links a copy of its own of the platform's code, built with hidden
// symbols and --exclude-libs so that none of its libraries leaks into the program or clashes
// with it. Its copy of this file's state would never see a signal, since only the program's
// watcher takes them. So the program exports its three accessors under C names
// (scanwerk_stop_*, --export-dynamic-symbol in src/CMakeLists.txt), and every copy of the
// functions below looks them up once with dlsym and calls the program's; a binary without them
// (a test program) uses its own. This keeps the plug-in's entry point free of the platform's
// internals: it stays the desktop front end's interface, checked by its mark. Process-wide state
// that a plug-in must share in future goes the same way: a C accessor with default visibility,
// its name added to the linker's export list, found through dlsym (program_copy in
// stop_signals_posix.cc).
#pragma once

namespace scanwerk {

// Blocks SIGINT, SIGTERM and SIGHUP and starts the watcher. Call once, first thing in main.
// A child the program starts inherits the block: start it with an empty signal mask
// (POSIX_SPAWN_SETSIGMASK).
void start_stop_signals();
// The thread that runs the program's logic: SIGURG wakes it when a stop arrives.
void set_stop_wake_target();
// True once, after the first stopping signal.
bool take_stop_request();
// Stopping signals received so far.
int stop_signal_count();
// Called on the watcher thread just before the second signal ends the program.
void set_stop_end_hook(void (*hook)());
// POSIX: signal `number` with its default action, unblocked in the calling thread (also from a
// signal handler: only async-signal-safe calls).
void raise_with_default_action(int number);

}  // namespace scanwerk
