#include "support/unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace scanwerk::testing {

namespace {

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Exit codes of the child besides 0.
constexpr int kChildCannotDrop = 3;
constexpr int kChildFailed = 4;

}  // namespace

std::optional<std::string> run_unprivileged(const std::function<std::string()>& body,
                                            std::string& why) {
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  const bool drop = ::geteuid() == 0;
  if (drop) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
      why = "no user 'nobody' to drop root privileges to";
      return std::nullopt;
    }
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    why = std::string("pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    why = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(fds[0]);
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(kChildCannotDrop);
    }
    std::string result;
    try {
      result = body();
    } catch (...) {
      ::_exit(kChildFailed);
    }
    ::_exit(write_all(fds[1], result) ? 0 : kChildFailed);
  }
  ::close(fds[1]);
  std::string result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kChildCannotDrop) {
    why = "the child could not drop root privileges to 'nobody'";
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child process failed (status " + std::to_string(status) + ")";
  }
  return result;
}

}  // namespace scanwerk::testing
