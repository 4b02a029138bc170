/*
 * Starts scanwerk_faultfs on a fresh temporary folder, watches it until it is mounted, and takes
 * it down again; helper commands run under a deadline. Both the command runner and the mount
 * object start children through one local spawn helper, follow them with a pidfd, and fall back to
 * short repeated checks when there is none. The mount object's pid_, pidfd_ and exit_status_ are
 * updated together as the child is reaped, so unmounting, forced stopping and destruction can
 * follow one another in that order.
 */
#include "faultfs/fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "support/process.h"

namespace scanwerk::faultfs {

namespace {

using Clock = std::chrono::steady_clock;

int pidfd_open(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Rounds down to whole milliseconds and stops at 0, because a negative timeout would make poll
// wait without end. With 0.9 ms left the result is already 0.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// A missing file gives an empty string, so trace() is empty when the mount was made without the
// trace option.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// This process's environment with `extra` ("NAME=value") replacing the same names.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  testing::Environment changes;
  // Splits at the first "=", so "A=b=c" sets A to "b=c".
  for (const auto& x : extra) changes[x.substr(0, x.find('='))] = x.substr(x.find('=') + 1);
  return testing::environment_with(changes);
}

// Starts a process in its own process group with stdin from /dev/null and stdout and stderr on
// the given descriptors. Returns its pid, or -1 with errno set.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int out_fd, int err_fd) {
  testing::Spawn how;
  how.argv = std::move(argv);
  how.environment = std::move(env);
  how.out = out_fd;
  how.err = err_fd;
  how.own_process_group = true;
  how.default_signals = {SIGPIPE};
  return testing::spawn(how);
}

// Only the field that applies is written: after a signal exit_status stays -1, after a normal exit
// signal stays 0.
void note_status(int status, ProcessResult& r) {
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
}

}  // namespace

std::string ProcessResult::describe() const {
  // Must come first: a process killed at the deadline normally carries SIGKILL too and would
  // otherwise read "signal 9".
  if (timed_out) return "timed out";
  if (signal != 0) return "signal " + std::to_string(signal);
  return "exit " + std::to_string(exit_status);
}

// When a pipe or the start fails, the result has exit_status -1 and the reason in err, so a caller
// that tests for a nonzero exit_status catches this as well.
ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          milliseconds timeout) {
  ProcessResult r;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    r.err = "pipe: " + std::string(std::strerror(errno));
    return r;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    r.err = "pipe: " + std::string(std::strerror(errno));
    close(out_pipe[0]);
    close(out_pipe[1]);
    return r;
  }
  pid_t pid = spawn(argv, merged_environment(env), out_pipe[1], err_pipe[1]);
  // Saved at once, since the close calls below may overwrite errno.
  int spawn_errno = errno;
  // The parent's write ends have to go: while one is open, read never reports the end of the
  // stream and each run would last until its deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    r.err = "cannot start " + argv[0] + ": " + std::strerror(spawn_errno);
    return r;
  }
  int pidfd = pidfd_open(pid);
  Clock::time_point deadline = Clock::now() + timeout;
  // Three separate conditions, because a process can exit with output still unread, or close its
  // output and keep running.
  bool out_open = true, err_open = true, exited = false;
  char buffer[65536];
  // Read both pipes until both are closed, then reap; the deadline kills the whole group.
  while (out_open || err_open || !exited) {
    pollfd fds[3];
    int n = 0;
    int out_at = -1, err_at = -1, pid_at = -1;
    if (out_open) {
      fds[n] = {out_pipe[0], POLLIN, 0};
      out_at = n++;
    }
    if (err_open) {
      fds[n] = {err_pipe[0], POLLIN, 0};
      err_at = n++;
    }
    // An ended process keeps its pidfd readable, so it is left out once reaped; otherwise poll
    // would return at once in each round.
    if (!exited && pidfd >= 0) {
      fds[n] = {pidfd, POLLIN, 0};
      pid_at = n++;
    }
    int wait_ms = remaining_ms(deadline);
    if (pidfd < 0 && !exited) wait_ms = std::min(wait_ms, 50);  // no pidfd: check now and then
    int ready = poll(fds, static_cast<nfds_t>(n), wait_ms);
    // The next round works out the wait from the same deadline, so interruptions do not prolong
    // the run.
    if (ready < 0 && errno == EINTR) continue;
    // A pipe that is empty and has no writer left may report only POLLHUP; the read then returns
    // 0, which marks the stream closed. One read per round lets both streams drain in turn, so a
    // child filling one pipe is not stuck behind the other.
    if (out_at >= 0 && (fds[out_at].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t got = read(out_pipe[0], buffer, sizeof buffer);
      if (got > 0) r.out.append(buffer, static_cast<std::size_t>(got));
      if (got == 0) out_open = false;
    }
    if (err_at >= 0 && (fds[err_at].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t got = read(err_pipe[0], buffer, sizeof buffer);
      if (got > 0) r.err.append(buffer, static_cast<std::size_t>(got));
      if (got == 0) err_open = false;
    }
    if (!exited && (pid_at >= 0 ? (fds[pid_at].revents & POLLIN) != 0 : true)) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        note_status(status, r);
        // The loop goes on from here: bytes already in the pipes outlive the process and are still
        // collected.
        exited = true;
        // Whatever the group left behind may hold the pipes; it goes with the process.
        kill(-pid, SIGKILL);
      }
    }
    // Also covers a process that has ended while something still holds a pipe open. Output read so
    // far is kept.
    if (Clock::now() >= deadline && (!exited || out_open || err_open)) {
      r.timed_out = true;
      kill(-pid, SIGKILL);
      if (!exited) {
        int status = 0;
        // Can block without a limit of its own because SIGKILL was just sent; it also keeps the
        // child from staying a zombie.
        waitpid(pid, &status, 0);
        note_status(status, r);
      }
      break;
    }
  }
  if (pidfd >= 0) close(pidfd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  return r;
}

void Fd::reset() {
  if (fd_ >= 0) close(fd_);
  // Makes a second reset, and the one in the destructor, do nothing.
  fd_ = -1;
}

// Compares the exact text of the second field, so the path must be spelled as the kernel lists it,
// without a final "/".
bool is_mounted(const std::string& path) {
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, point;
    fields >> device >> point;
    if (point == path) return true;
  }
  return false;
}

std::string faultfs_binary() {
  const char* from_env = std::getenv("SCANWERK_FAULTFS");
  // An empty variable counts as unset. The bare name at the end is left to the PATH lookup.
  if (from_env != nullptr && *from_env != '\0') return from_env;
#ifdef SCANWERK_FAULTFS_PATH
  return SCANWERK_FAULTFS_PATH;
#else
  return "scanwerk_faultfs";
#endif
}

// Ends with exactly one of three results: mounted_ true, skip_reason_ set, or error_ set.
FaultMount::FaultMount(const std::string& description, Options options) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    skip_reason_ = "FUSE is not available here: /dev/fuse: " + std::string(std::strerror(errno));
    return;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/scanwerk-faultfs-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    error_ = "mkdtemp: " + std::string(std::strerror(errno));
    return;
  }
  // Set only once the folder exists, because the destructor deletes whatever a nonempty dir_
  // names.
  dir_ = pattern;
  mount_point_ = dir_ + "/mnt";
  if (mkdir(mount_point_.c_str(), 0755) != 0) {
    error_ = "mkdir: " + std::string(std::strerror(errno));
    return;
  }
  {
    // The inner scope closes the stream, so the whole description is written out before the
    // filesystem process starts to read it.
    std::ofstream out(dir_ + "/description", std::ios::binary);
    out << description;
  }

  int log_fd = open((dir_ + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    error_ = "cannot write the log: " + std::string(std::strerror(errno));
    return;
  }
  std::vector<std::string> argv{faultfs_binary()};
  if (options.trace) {
    argv.push_back("--trace");
    argv.push_back(dir_ + "/trace");
  }
  if (options.noflush) argv.push_back("--noflush");
  argv.push_back(dir_ + "/description");
  argv.push_back(mount_point_);
  pid_ = spawn(argv, merged_environment({}), log_fd, log_fd);
  int spawn_errno = errno;
  close(log_fd);
  if (pid_ < 0) {
    error_ = "cannot start " + argv[0] + ": " + std::strerror(spawn_errno);
    return;
  }
  pidfd_ = pidfd_open(pid_);

  // Wait for the mount: /proc/self/mountinfo signals every change of the mount table with
  // POLLPRI, the pidfd the end of the filesystem process.
  int mountinfo = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  Clock::time_point deadline = Clock::now() + options.mount_timeout;
  while (true) {
    // The mount table was opened before this first check, so a mount that appears between the
    // check and the poll still wakes the poll.
    if (is_mounted(mount_point_)) {
      mounted_ = true;
      break;
    }
    // A timeout of zero only looks and, if the process has ended, reaps it and fills exit_status_
    // for the lines below.
    if (wait_exit(milliseconds(0))) {
      std::string log_text = log();
      if (exit_status_ == 4) {
        skip_reason_ = "mounting a FUSE filesystem is not permitted here: " + log_text;
      } else {
        error_ =
            "scanwerk_faultfs ended with status " + std::to_string(exit_status_) + ": " + log_text;
      }
      break;
    }
    if (Clock::now() >= deadline) {
      error_ =
          "not mounted after " + std::to_string(options.mount_timeout.count()) + " ms: " + log();
      break;
    }
    pollfd fds[2] = {{mountinfo, POLLPRI, 0}, {pidfd_, POLLIN, 0}};
    int wait_ms = remaining_ms(deadline);
    if (mountinfo < 0 || pidfd_ < 0) wait_ms = std::min(wait_ms, 20);  // fallback: look again
    // The count picks the usable entries from the front: both, the mount table alone, or none, in
    // which case poll is just a sleep of at most 20 ms.
    poll(fds, mountinfo >= 0 ? (pidfd_ >= 0 ? 2 : 1) : 0, wait_ms);
    if (mountinfo >= 0) {
      // Reading the table acknowledges the change, so the next poll waits for a new one.
      char sink[4096];
      lseek(mountinfo, 0, SEEK_SET);
      while (read(mountinfo, sink, sizeof sink) > 0) {
      }
    }
  }
  if (mountinfo >= 0) close(mountinfo);
  // Ends the process now but leaves the folder to the destructor, so log() can still be read after
  // a failed start.
  if (!mounted_) stop_hard();
}

// Returns true once no child is left to wait for, also when none was started. Clearing pid_ lets
// later calls return at once and keeps stop_hard from signalling a number the system may have
// given to another process.
bool FaultMount::wait_exit(milliseconds timeout) {
  if (pid_ < 0) return true;
  Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      // A signal becomes 128 plus its number, so SIGKILL (9) gives 137 and unmount() sees a
      // nonzero status.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      if (pidfd_ >= 0) close(pidfd_);
      pidfd_ = -1;
      return true;
    }
    if (got < 0 && errno != EINTR) {
      pid_ = -1;
      return true;
    }
    int left = remaining_ms(deadline);
    if (left == 0) return false;
    pollfd fd{pidfd_, POLLIN, 0};
    poll(&fd, pidfd_ >= 0 ? 1 : 0, pidfd_ >= 0 ? left : std::min(left, 20));
  }
}

::testing::AssertionResult FaultMount::unmount() {
  if (!mounted_) return ::testing::AssertionFailure() << "not mounted";
  // The kernel sends the releases of files and folders closed just before in the background, and
  // an unmount drops what the filesystem has not taken yet. The filesystem answers one request
  // at a time in order, so once a statfs is answered every release before it is in the trace.
  struct statfs settled;
  statfs(mount_point_.c_str(), &settled);
  ProcessResult u = run_process({"fusermount3", "-u", mount_point_}, {}, milliseconds(20000));
  if (u.exit_status != 0) {
    return ::testing::AssertionFailure()
           << "fusermount3 -u " << mount_point_ << ": " << u.describe() << " " << u.err;
  }
  if (!wait_exit(milliseconds(20000))) {
    return ::testing::AssertionFailure() << "the filesystem did not end after unmounting";
  }
  // Cleared only now: after an earlier failure it stays true, and the destructor tries the unmount
  // again.
  mounted_ = false;
  if (is_mounted(mount_point_)) {
    return ::testing::AssertionFailure() << mount_point_ << " still in /proc/self/mounts";
  }
  if (exit_status_ != 0) {
    return ::testing::AssertionFailure()
           << "the filesystem ended with status " << exit_status_ << ": " << log();
  }
  return ::testing::AssertionSuccess();
}

void FaultMount::stop_hard() {
  // Asks the table too, because a mount can appear just after the constructor gave up waiting.
  if (mounted_ || is_mounted(mount_point_)) {
    ProcessResult u = run_process({"fusermount3", "-u", mount_point_}, {}, milliseconds(10000));
    // The order matters: the wait of up to 5 seconds happens only if the plain unmount succeeded.
    if (u.exit_status != 0 || !wait_exit(milliseconds(5000)) || is_mounted(mount_point_)) {
      // Busy or hanging: detach it; the process goes below.
      run_process({"fusermount3", "-uz", mount_point_}, {}, milliseconds(10000));
    }
    mounted_ = false;
  }
  if (pid_ > 0 && !wait_exit(milliseconds(1000))) {
    kill(pid_, SIGKILL);
    // Reaps the killed process and closes its pidfd.
    wait_exit(milliseconds(10000));
  }
}

FaultMount::~FaultMount() {
  stop_hard();
  // While the mount is still there, removing the folder would descend into the mounted filesystem,
  // so the folder is then left in place. The error_code form reports a failed removal without
  // throwing from the destructor.
  if (!dir_.empty() && !is_mounted(mount_point_)) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::string FaultMount::trace() const {
  return read_file(dir_ + "/trace");
}
std::string FaultMount::log() const {
  return read_file(dir_ + "/log");
}

}  // namespace scanwerk::faultfs
