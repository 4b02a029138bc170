#include "support/unprivileged.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/process.h"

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

}  // namespace

std::optional<std::string> run_unprivileged(const std::function<std::string()>& body,
                                            std::string& why) {
  // The child's text goes into an anonymous file that both sides share, so that the child can
  // write any amount of it before the parent reads.
  const int out = ::memfd_create("unprivileged", MFD_CLOEXEC);
  if (out < 0) {
    why = std::string("memfd_create: ") + std::strerror(errno);
    return std::nullopt;
  }
  const int status =
      run_in_child([&] { return write_all(out, body()) ? 0 : 1; }, /*as_nobody=*/true);
  if (status == kCannotBecomeNobody) {
    ::close(out);
    why = "the child could not give up root for the user 'nobody'";
    return std::nullopt;
  }
  std::string result;
  char buffer[4096];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(out, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  ::close(out);
  if (status != 0) return "child process failed (status " + std::to_string(status) + ")";
  return result;
}

}  // namespace scanwerk::testing
