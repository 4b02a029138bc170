#include "platform/qt/clipboard_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/qt/display_check.h"

extern char** environ;

namespace scanwerk {

namespace {

constexpr auto kHolderStartLimit = std::chrono::seconds(10);

std::string read_all(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The environment of the holder: this one, without a forced front end, with the holder mark.
std::vector<std::string> holder_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("SCANWERK_UI=", 0) == 0) continue;
    if (text.rfind(std::string(kClipboardHolderVariable) + "=", 0) == 0) continue;
    entries.push_back(text);
  }
  entries.push_back(std::string(kClipboardHolderVariable) + "=1");
  return entries;
}

// The holder's name, also the first word of its command line.
constexpr char kHolderName[] = "scanwerk-clipboard";

// The record's name: one holder per user and display.
std::string holder_record_name() {
  std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  for (char& c : display) {
    if (c == '/' || c == ':') c = '_';
  }
  return "scanwerk-clipboard-" + std::to_string(getuid()) + "-" + display;
}

// A folder that only this user can change: its own, not a link, written by no one else.
int open_own_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Ends the holder the record names, when it is one (its command line says so): the new text
// replaces the old one's.
void end_previous_holder(int folder, const std::string& name) {
  const std::optional<pid_t> pid = noted_holder(folder, name);
  if (!pid || *pid == getpid()) return;
  std::ifstream command("/proc/" + std::to_string(*pid) + "/cmdline", std::ios::binary);
  std::string first;
  std::getline(command, first, '\0');
  if (first == kHolderName) ::kill(*pid, SIGTERM);
}

}  // namespace

int open_record_folder(const char* runtime_folder, const std::string& temporary_base) {
  if (runtime_folder != nullptr && *runtime_folder == '/') {
    const int fd = open_own_folder(runtime_folder);
    if (fd >= 0) return fd;
  }
  const std::string own = temporary_base + "/scanwerk-" + std::to_string(::geteuid());
  // Made when missing; one that is there counts only when it passes the same checks.
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  return open_own_folder(own);
}

std::optional<pid_t> noted_holder(int folder, const std::string& name) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[32];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  long pid = 0;
  const std::from_chars_result read = std::from_chars(text, text + got, pid);
  if (read.ec != std::errc() || pid <= 1 || pid > std::numeric_limits<pid_t>::max()) {
    return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

bool note_holder(int folder, const std::string& name, pid_t pid) {
  // Written whole under a name of this process's own, then put in the record's place at once:
  // a reader never sees half a record, and nothing in the folder is opened through a link.
  const std::string temporary = name + "." + std::to_string(pid);
  ::unlinkat(folder, temporary.c_str(), 0);
  const int fd = ::openat(folder, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = std::to_string(pid) + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return false;
  }
  return true;
}

bool is_clipboard_holder() {
  const char* value = std::getenv(kClipboardHolderVariable);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

int run_clipboard_holder() {
  // Keeps no folder of the tested medium busy, and shows under its own name.
  if (::chdir("/") != 0) return 1;
  ::prctl(PR_SET_NAME, kHolderName, 0, 0, 0);
  const std::string text = read_all(STDIN_FILENO);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
  if (text.empty() || !check_display().reachable) return 1;

  int argc = 1;
  char name[] = "scanwerk-clipboard";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  if (!clipboard->ownsClipboard()) return 1;
  // Taken over by another program, or cleared: the holder's work is done.
  QObject::connect(clipboard, &QClipboard::changed, &app, [clipboard](QClipboard::Mode mode) {
    if (mode == QClipboard::Clipboard &&
        (!clipboard->ownsClipboard() || clipboard->text(QClipboard::Clipboard).isEmpty())) {
      QCoreApplication::quit();
    }
  });
  const int folder = open_record_folder(std::getenv("XDG_RUNTIME_DIR"), "/tmp");
  if (folder >= 0) {
    const std::string name = holder_record_name();
    end_previous_holder(folder, name);
    note_holder(folder, name, getpid());
    ::close(folder);
  }
  write_all(STDOUT_FILENO, "ok\n", 3);
  if (null_fd >= 0) ::dup2(null_fd, STDOUT_FILENO);
  return app.exec();
}

bool hand_over_clipboard(const std::string& text) {
  // A socket rather than a pipe for the text: sending to a holder that died early must not
  // end this program with SIGPIPE.
  int text_pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, text_pair) != 0) return false;
  int ready_pipe[2];
  if (::pipe2(ready_pipe, O_CLOEXEC) != 0) {
    ::close(text_pair[0]);
    ::close(text_pair[1]);
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, text_pair[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ready_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing else this program has open lives on in the holder (a pipe that whoever started
  // this program reads to its end, for one).
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session: the holder outlives the terminal or test that started this program.
  // The stopping signals blocked here (platform/stop_signals.h) reach the holder again.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> environment = holder_environment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char name[] = "scanwerk-clipboard";
  char* argv[] = {name, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(text_pair[1]);
  ::close(ready_pipe[1]);

  bool owned = false;
  if (spawned == 0) {
    const auto deadline = std::chrono::steady_clock::now() + kHolderStartLimit;
    std::size_t sent = 0;
    while (sent < text.size()) {
      pollfd out{text_pair[0], POLLOUT, 0};
      if (::poll(&out, 1, milliseconds_until(deadline)) <= 0) break;
      const ssize_t n =
          ::send(text_pair[0], text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(text_pair[0], SHUT_WR);
    if (sent == text.size()) {
      std::string answer;
      for (;;) {
        pollfd in{ready_pipe[0], POLLIN, 0};
        if (::poll(&in, 1, milliseconds_until(deadline)) <= 0) break;
        char buffer[16];
        const ssize_t n = ::read(ready_pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
        if (answer.find('\n') != std::string::npos) break;
      }
      owned = answer == "ok\n";
    }
  }
  ::close(text_pair[0]);
  ::close(ready_pipe[0]);
  // The holder is not waited for: it lives on in its own session. Once this program has ended,
  // the system's init process reaps it.
  return owned;
}

}  // namespace scanwerk
