// Child processes for tests: programs started with their standard streams, environment, working
// folder, process group or terminal set as a test needs them, how they ended, and pieces of a
// test run in a child of their own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scanwerk::testing {

// True when `name` is an executable file in one of the folders of PATH.
bool have_program(const std::string& name);

// Open descriptors of this process (the entries of /proc/self/fd, less the one used to list it);
// -1 when it cannot be listed.
int open_descriptor_count();

// Changes to an environment: a value of kUnset removes the variable.
using Environment = std::map<std::string, std::string>;
inline const std::string kUnset = "\x7f";

// This process's environment with `changes` made, as "NAME=value" texts.
std::vector<std::string> environment_with(const Environment& changes);

struct Spawn {
  // argv[0] is a path, or a name looked up in PATH.
  std::vector<std::string> argv;
  // The child's whole environment, "NAME=value"; this process's when not set.
  std::optional<std::vector<std::string>> environment;
  // The working folder; empty: this process's.
  std::string folder;
  // Descriptors of this process that become the child's standard input, output and error; -1
  // gives /dev/null (or the terminal, see below).
  int in = -1, out = -1, err = -1;
  // The slave side of a pseudo-terminal: the child starts a session of its own with it as the
  // controlling terminal, and it stands for every standard stream left at -1.
  int terminal = -1;
  // A process group of its own (setpgid 0 0), so that the test can end all it starts at once.
  bool own_process_group = false;
  // Sent to the child when this process ends (prctl PR_SET_PDEATHSIG), so that a server cannot
  // outlive a test that was killed.
  int parent_death_signal = 0;
  // Signals whose handling the child sets back to the default (ignored ones stay ignored over
  // exec otherwise).
  std::vector<int> default_signals;
};

// Starts the child. Gives its process id, or -1 with errno set when it could not be started (a
// program that is missing or not executable included).
pid_t spawn(const Spawn& how);

// The end of a child from waitpid's status: the exit status, or 128 + the signal that ended it.
int exit_status(int wait_status);

// Waits up to `limit` for the child to end and gives its exit_status; nothing when it still
// runs (it is left running then).
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit);
// Waits for the child however long it takes.
int wait_exit(pid_t pid);

// Runs `body` in a child process of this one (a fork, no new program) and gives the child's exit
// status: what `body` returned (0 to 255), or what the child ended with otherwise (_exit, 128 +
// a signal). With `as_nobody` set and this process root, the child first gives up root for the
// user "nobody"; when that cannot be done, the status is kCannotBecomeNobody.
inline constexpr int kCannotBecomeNobody = 125;
int run_in_child(const std::function<int()>& body, bool as_nobody = false);

}  // namespace scanwerk::testing
