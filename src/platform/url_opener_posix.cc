/*
 * Starts xdg-open as a child process and polls it for a short time to tell a failed hand-over from
 * a working one. File actions set the child's standard streams, spawn attributes its signal mask.
 * The result is false only when the setup, the start or the child itself is seen to fail.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/url_opener.h"

extern char** environ;

namespace scanwerk {

namespace {

// How long a hand-over to xdg-open is watched for a failure.
constexpr int kOpenerWatchMs = 3000;

}  // namespace

bool open_with_xdg_open(const std::string& url, int output_fd) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
    // When output_fd is standard error itself, the child already has it in place.
    if (output_fd != STDERR_FILENO) {
      posix_spawn_file_actions_adddup2(&actions, output_fd, STDERR_FILENO);
    }
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // argv takes pointers to writable characters, so both strings are local copies that outlive the
  // spawn call.
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  // The stopping signals blocked here (platform/stop_signals.h) reach the helper again.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  // Without this flag the empty mask would be ignored and the child would inherit the caller's.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "xdg-open", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return false;
  for (int waited_ms = 0; waited_ms < kOpenerWatchMs; waited_ms += 20) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // No status can be had here, so the unknown outcome counts as handed over; an interrupted wait
    // is tried again.
    if (done < 0 && errno != EINTR) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;  // still busy opening the mail program
}

}  // namespace scanwerk
