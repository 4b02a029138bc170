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
