/*
 * Starts children by fork and collects how they end. spawn works out path, arguments and
 * environment before the fork, since its child may make only async-signal-safe calls; that child
 * then sets up session, signals, streams and folder and execs. A close-on-exec pipe brings the
 * errno of a failed step back to the parent. A pid that spawn returns still has to be reaped
 * through wait_exit, while run_in_child forks without exec and reaps its own child.
 */
#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace scanwerk::testing {

int open_descriptor_count() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int count = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++count;
  }
  closedir(d);
  return count - 1;
}

namespace {

// The executable `name` stands for: itself when it holds a "/", else the first match in PATH.
std::string executable_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty entry is the working folder.
    std::string candidate = folder.empty() ? std::string(".") : folder;
    candidate.append("/").append(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The pointers lead into texts, which must outlive the result and stay unchanged. The closing null
// marks the end for execve.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Only async-signal-safe calls from here on: the test process may run threads (Qt's, a FUSE
// mount's), and only the forking thread goes on in the child.
[[noreturn]] void fail_in_child(int report_fd) {
  // Saved first, because write may change errno.
  const int error = errno;
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

bool have_program(const std::string& name) {
  // A name with a slash is refused here, since executable_path would give it back without checking
  // it.
  return !name.empty() && name.find('/') == std::string::npos && !executable_path(name).empty();
}

std::vector<std::string> environment_with(const Environment& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    // Splits at the first equals sign: "A=b=c" is the variable A with the value "b=c".
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value == kUnset) {
      variables.erase(name);
    } else {
      variables[name] = value;
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : variables) out.push_back(name + "=" + value);
  return out;
}

pid_t spawn(const Spawn& how) {
  if (how.argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  // Searched in this process's PATH, even when how.environment carries another one.
  const std::string program = executable_path(how.argv[0]);
  if (program.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::vector<std::string> args = how.argv;
  std::vector<std::string> env = how.environment ? *how.environment : environment_with({});
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(env);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return -1;
  // The child reports on this pipe why it could not become the program; exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(null_fd);
    return -1;
  }
  const int fallback = how.terminal >= 0 ? how.terminal : null_fd;
  const int sources[3] = {how.in >= 0 ? how.in : fallback, how.out >= 0 ? how.out : fallback,
                          how.err >= 0 ? how.err : fallback};

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    if (how.parent_death_signal != 0 && ::prctl(PR_SET_PDEATHSIG, how.parent_death_signal) != 0) {
      fail_in_child(report[1]);
    }
    if (how.terminal >= 0) {
      // TIOCSCTTY needs a session leader, so setsid comes first. It also gives the child its own
      // process group, which is why setpgid is left to the other branch.
      if (::setsid() < 0 || ::ioctl(how.terminal, TIOCSCTTY, 0) != 0) fail_in_child(report[1]);
    } else if (how.own_process_group && ::setpgid(0, 0) != 0) {
      fail_in_child(report[1]);
    }
    for (const int number : how.default_signals) ::signal(number, SIG_DFL);
    // Sources among 0, 1 and 2 move out of the way first, so that no dup2 below overwrites a
    // descriptor a later one still needs.
    int moved[3];
    for (int target = 0; target < 3; ++target) {
      // With in = 1 and out = 0, a direct dup2 onto 0 would lose the source of 1. The copies from
      // 3 up close at exec; dup2 leaves 0, 1 and 2 open.
      moved[target] = ::fcntl(sources[target], F_DUPFD_CLOEXEC, 3);
      if (moved[target] < 0) fail_in_child(report[1]);
    }
    for (int target = 0; target < 3; ++target) {
      if (::dup2(moved[target], target) < 0) fail_in_child(report[1]);
    }
    // A relative program path is resolved by execve after this, so from the new folder.
    if (!how.folder.empty() && ::chdir(how.folder.c_str()) != 0) fail_in_child(report[1]);
    ::execve(program.c_str(), argp.data(), envp.data());
    fail_in_child(report[1]);
  }
  ::close(report[1]);
  ::close(null_fd);
  if (pid < 0) {
    // Kept because close may overwrite the errno of fork.
    const int error = errno;
    ::close(report[0]);
    errno = error;
    return -1;
  }
  int child_error = 0;
  ssize_t got = 0;
  // Gives 0 bytes once exec has closed the child's end, or the errno it wrote. The parent's own
  // write end must be closed by now, or this read would never see the end.
  while ((got = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    // The failed child is reaped here, as the caller gets no pid to wait for.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    errno = child_error;
    return -1;
  }
  return pid;
}

int exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return exit_status(status);
    if (done < 0 && errno != EINTR) return std::nullopt;
    // Checked after waitpid, so even a limit of 0 looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // waitpid takes no time limit; look every few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exit_status(status);
}

int run_in_child(const std::function<int()>& body, bool as_nobody) {
  uid_t uid = 0;
  gid_t gid = 0;
  const bool drop = as_nobody && ::geteuid() == 0;
  if (drop) {
    // Looked up before the fork, as the lookup may take locks that another thread holds.
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return kCannotBecomeNobody;
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Groups and gid go before the uid: after setuid the child lacks the right to change them.
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(kCannotBecomeNobody);
    }
    int status = 1;
    // An exception must not leave this block, or the child would run on in the caller's code. A
    // body returning 256 ends with status 0, and -1 with 255.
    try {
      status = body() & 0xff;
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  return wait_exit(pid);
}

}  // namespace scanwerk::testing
