// Running the program for the terminal tests: as a plain subprocess with pipes (unattended), or
// in a pseudo-terminal of its own (attended), and reading what a terminal would show.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/process.h"

extern char** environ;

namespace scanwerk::terminal::harness {

// How long a test waits for something the program is to show before it gives up. Only a
// failing test ever waits this long.
inline constexpr int kPatienceMs = 60000;

inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads from `fd` into `seen` until `needle` occurs at or after `from`, the other side closes,
// or the patience runs out. True when the needle came.
inline bool read_until(int fd, std::string& seen, const std::string& needle, std::size_t from = 0,
                       int patience_ms = kPatienceMs) {
  const std::int64_t give_up = now_ms() + patience_ms;
  for (;;) {
    if (seen.find(needle, from) != std::string::npos) return true;
    const std::int64_t left = give_up - now_ms();
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return seen.find(needle, from) != std::string::npos;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
}

// Everything readable from `fd` right now.
inline std::string read_now(int fd) {
  std::string out;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) break;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// The program under test (tests/CMakeLists.txt sets the variable).
inline std::string binary() {
  const char* path = std::getenv("SCANWERK_BINARY");
  return path != nullptr ? path : "";
}

// This process's environment for the program: the terminal front end, no desktop to hand the
// mail to, a known terminal type, and `extra` ("NAME=value") on top.
inline std::vector<std::string> child_environment(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        text.rfind("SCANWERK_UI=", 0) == 0 || text.rfind("TERM=", 0) == 0 ||
        text.rfind("SCANWERK_MAINTAINER=", 0) == 0) {
      continue;
    }
    env.push_back(text);
  }
  env.push_back("SCANWERK_UI=terminal");
  env.push_back("TERM=xterm");
  env.push_back("SCANWERK_MAINTAINER=wartung@example.org");
  for (const std::string& text : extra) env.push_back(text);
  return env;
}

struct Finished {
  int status = -1;  // exit status, 128 + signal when a signal ended it, -1 when it hung
  std::string out;  // standard output
  std::string err;  // standard error
};

// Waits for `pid`; after the patience it is killed and -1 comes back.
inline int wait_for_exit(pid_t pid, int patience_ms = kPatienceMs) {
  if (const auto status = testing::wait_exit(pid, std::chrono::milliseconds(patience_ms))) {
    return *status;
  }
  kill(pid, SIGKILL);
  testing::wait_exit(pid);
  return -1;
}

struct UnattendedRun {
  std::vector<std::string> args;
  std::string input;                // standard input; a pipe closed after it
  std::string folder;               // working folder; empty: this process's
  std::vector<std::string> env;     // extra variables
  std::string stdout_path;          // when set, standard output goes to this file instead
  bool close_stdout_early = false;  // the output pipe has no reader from the start
};

// Runs the program with pipes on all three standard streams.
inline Finished run_unattended(const UnattendedRun& run) {
  Finished result;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    return result;
  }
  testing::Spawn how;
  how.argv = {binary()};
  for (const std::string& arg : run.args) how.argv.push_back(arg);
  how.environment = child_environment(run.env);
  how.folder = run.folder;
  how.in = in[0];
  how.out = out[1];
  how.err = err[1];
  // A closed output pipe is closed before the child starts, so that its very first write already
  // finds no reader (closed after the start, a child that wrote first would succeed).
  if (run.close_stdout_early) {
    close(out[0]);
    out[0] = -1;
  }
  // A named standard output is opened as the shell opens "1<>file" would: it must exist.
  const int named_out =
      run.stdout_path.empty() ? -1 : open(run.stdout_path.c_str(), O_WRONLY | O_CLOEXEC);
  if (named_out >= 0) how.out = named_out;
  const pid_t pid = run.stdout_path.empty() || named_out >= 0 ? testing::spawn(how) : -1;
  if (named_out >= 0) close(named_out);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(in[1]);
    if (out[0] >= 0) close(out[0]);
    close(err[0]);
    return result;
  }
  // The input is small; SIGPIPE is ignored by the test program should the child not read it.
  signal(SIGPIPE, SIG_IGN);
  if (!run.input.empty()) {
    const ssize_t written = write(in[1], run.input.data(), run.input.size());
    (void)written;
  }
  close(in[1]);
  // Both outputs are read as they come, so that neither pipe fills up.
  const std::int64_t give_up = now_ms() + kPatienceMs;
  std::vector<pollfd> open_fds;
  if (out[0] >= 0) open_fds.push_back({out[0], POLLIN, 0});
  open_fds.push_back({err[0], POLLIN, 0});
  while (!open_fds.empty() && now_ms() < give_up) {
    if (poll(open_fds.data(), open_fds.size(), 1000) < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < open_fds.size();) {
      if (open_fds[i].revents == 0) {
        ++i;
        continue;
      }
      char buffer[4096];
      const ssize_t got = read(open_fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (open_fds[i].fd == err[0] ? result.err : result.out)
            .append(buffer, static_cast<std::size_t>(got));
        open_fds[i].revents = 0;
        ++i;
      } else {
        open_fds.erase(open_fds.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  if (out[0] >= 0) close(out[0]);
  close(err[0]);
  result.status = wait_for_exit(pid);
  return result;
}

// The program in a pseudo-terminal of its own: standard input and the controlling terminal are
// the terminal; standard output goes to a file when one is named (as with "> report.txt").
class PtyRun {
 public:
  PtyRun(const std::vector<std::string>& args, const std::string& folder,
         const std::string& stdout_path, int columns = 100, int rows = 30) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return;
    // Neither side stays open in the program beyond its standard streams.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    testing::Spawn how;
    how.argv = {binary()};
    for (const std::string& arg : args) how.argv.push_back(arg);
    how.environment = child_environment();
    how.folder = folder;
    how.terminal = slave;
    // Relative to the working folder the program starts in, as "> file" would be.
    const std::string out_path = stdout_path.empty() || stdout_path.front() == '/' || folder.empty()
                                     ? stdout_path
                                     : folder + "/" + stdout_path;
    const int out = out_path.empty()
                        ? -1
                        : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_path.empty() || out >= 0) {
      how.out = out;
      pid_ = testing::spawn(how);
    }
    if (out >= 0) close(out);
    close(slave);
  }
  ~PtyRun() {
    if (pid_ > 0 && status_ == kRunning) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) close(master_);
  }
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }
  // Waits until the terminal showed `needle` after position `from` of what it showed so far.
  bool wait_for(const std::string& needle, std::size_t from = 0) {
    return read_until(master_, seen_, needle, from);
  }
  // Keys, as the user types them.
  void type(const std::string& keys) {
    const ssize_t written = write(master_, keys.data(), keys.size());
    (void)written;
  }
  // Waits for the end; everything the terminal showed up to then stays in screen().
  int finish() {
    if (status_ != kRunning) return status_;
    // Read on while waiting, so that the program never blocks on a full terminal.
    const std::int64_t give_up = now_ms() + kPatienceMs;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = testing::exit_status(status);
        break;
      }
      if (now_ms() > give_up) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status_ = -1;
        break;
      }
      read_until(master_, seen_, "\x01never\x01", seen_.size(), 20);
    }
    seen_ += read_now(master_);
    return status_;
  }
  const std::string& screen() const { return seen_; }
  int master() const { return master_; }
  // A signal to the program, as another process would send it.
  void send_signal(int number) {
    if (pid_ > 0 && status_ == kRunning) kill(pid_, number);
  }

 private:
  static constexpr int kRunning = -2;
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = kRunning;
  std::string seen_;
};

}  // namespace scanwerk::terminal::harness
