#include "platform/qt/clipboard_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// Where the holder of this user and display notes its process: one holder per display.
std::string holder_record() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime != nullptr && *runtime == '/' ? runtime : "/tmp";
  std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  for (char& c : display) {
    if (c == '/' || c == ':') c = '_';
  }
  return folder + "/scanwerk-clipboard-" + std::to_string(getuid()) + "-" + display;
}

// Ends the holder the record names, when it is one (its command line says so): the new text
// replaces the old one's.
void end_previous_holder(const std::string& record) {
  std::ifstream in(record);
  long pid = 0;
  if (!(in >> pid) || pid <= 1 || pid == getpid()) return;
  std::ifstream command("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string first;
  std::getline(command, first, '\0');
  if (first == kHolderName) ::kill(static_cast<pid_t>(pid), SIGTERM);
}

void note_this_holder(const std::string& record) {
  const std::string temporary = record + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << getpid() << "\n";
  }
  std::rename(temporary.c_str(), record.c_str());
}

}  // namespace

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
  const std::string record = holder_record();
  end_previous_holder(record);
  note_this_holder(record);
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
