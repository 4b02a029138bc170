// The terminal front end.
#include "platform/terminal/terminal_frontend.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/failure.h"
#include "platform/terminal/curve.h"
#include "platform/terminal/signals.h"
#include "platform/terminal/terminal_text.h"

extern char** environ;

namespace scanwerk::terminal {

namespace {

// Rows of the curve under the status text.
constexpr int kCurveRows = 4;
// The widest curve, in characters.
constexpr int kCurveMaxColumns = 100;
// How long the rest of an escape sequence may take to arrive after its Esc.
constexpr int kSequenceWaitMs = 30;
// One clock tick of the old PC timer: 65,536 / 1,193,180 s.
constexpr std::int64_t kTickMicroseconds = 54925;
// How long a hand-over to xdg-open is watched for a failure.
constexpr int kDesktopWatchMs = 3000;

std::int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The window prints CR as the line break and ignores LF.
std::string window_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\n') out += c;
  }
  return out;
}

bool desktop_reachable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Console

Console::Console(Channels channels, std::function<std::int64_t()> now_ms)
    : channels_(channels), now_ms_(now_ms ? std::move(now_ms) : steady_now_ms) {}

void Console::write_all(int fd, std::string_view bytes) {
  while (!bytes.empty() && fd >= 0) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd wait{fd, POLLOUT, 0};
        poll(&wait, 1, 100);
        continue;
      }
      return;  // the terminal is gone; there is no one left to tell
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void Console::say(std::string_view text) {
  const std::string safe = terminal_safe(text);
  write_all(attended() ? channels_.tty_out : channels_.log_out, safe);
  block_lines_ = 0;
}

void Console::write_tty(std::string_view bytes) {
  if (attended()) write_all(channels_.tty_out, bytes);
}

void Console::log(std::string_view text) {
  write_all(channels_.log_out, terminal_safe(text));
  block_lines_ = 0;
}

bool Console::write_report(std::string_view text) {
  const std::string safe = terminal_safe(text);
  std::string_view rest = safe;
  block_lines_ = 0;
  while (!rest.empty()) {
    const ssize_t written = ::write(channels_.report_out, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd wait{channels_.report_out, POLLOUT, 0};
        poll(&wait, 1, -1);
        continue;
      }
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void Console::show_plain(std::string_view text) {
  say(text);
}

bool Console::progress_due() {
  const std::int64_t now = now_ms_();
  if (progress_shown_ && now - last_progress_ms_ < kUnattendedProgressMs) return false;
  progress_shown_ = true;
  last_progress_ms_ = now;
  return true;
}

void Console::printed(std::string_view text, bool immediate) {
  const std::string piece = window_text(text);
  if (!immediate) {
    waiting_ += piece;
    return;
  }
  // An unattended run shows a print of one single line (the counting pass's "scanne" lines)
  // as progress: at most one every few seconds.
  const std::size_t first_break = piece.find('\r');
  if (!attended() && waiting_.empty() && first_break != std::string::npos &&
      first_break + 1 == piece.size()) {
    if (progress_due()) show_plain(piece);
    return;
  }
  waiting_ += piece;
  const std::size_t last_break = waiting_.rfind('\r');
  if (last_break == std::string::npos) return;
  show_plain(std::string_view(waiting_).substr(0, last_break + 1));
  waiting_.erase(0, last_break + 1);
}

void Console::flush() {
  if (waiting_.empty()) return;
  if (waiting_.back() != '\r') waiting_ += '\r';
  show_plain(waiting_);
  waiting_.clear();
}

void Console::graph_step(const std::vector<std::string>& curve) {
  std::string text = std::move(waiting_);
  waiting_.clear();
  if (!attended()) {
    if (text.size() >= kAbortHint.size() &&
        std::string_view(text).substr(text.size() - kAbortHint.size()) == kAbortHint) {
      text.erase(text.size() - kAbortHint.size());
    }
    if (!progress_due()) return;
    std::string line;
    for (std::string& part : split_lines(terminal_safe(text))) {
      while (!part.empty() && part.back() == ' ') part.pop_back();
      if (part.empty()) continue;
      if (!line.empty()) line += " | ";
      line += part;
    }
    log(line + "\n");
    return;
  }

  const std::size_t width = static_cast<std::size_t>(std::max(columns() - 1, 1));
  std::vector<std::string> lines;
  for (std::string& line : split_lines(terminal_safe(text))) {
    std::replace(line.begin(), line.end(), '\t', ' ');
    lines.push_back(cut_to_width(line, width));
  }
  for (const std::string& line : curve) lines.push_back(cut_to_width(line, width));
  const std::size_t room = static_cast<std::size_t>(std::max(rows() - 1, 1));
  if (lines.size() > room) lines.resize(room);

  std::string out;
  if (block_lines_ > 0) out += "\r\x1b[" + std::to_string(block_lines_) + "A";
  out += "\r\x1b[J";
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  write_all(channels_.tty_out, out);
  block_lines_ = static_cast<int>(lines.size());
}

Key Console::read_key(bool wait) {
  const int fd = channels_.tty_in;
  for (;;) {
    if (take_interrupt()) return {Key::kInterrupt, 0};
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, wait ? -1 : 0);
    if (polled < 0) {
      if (errno == EINTR) continue;
      return {Key::kEndOfInput, 0};
    }
    if (polled == 0) return {Key::kIgnored, 0};
    unsigned char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {Key::kEndOfInput, 0};
    }
    if (got == 0) {
      if ((ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return {Key::kEndOfInput, 0};
      if (!wait) return {Key::kIgnored, 0};
      continue;
    }
    switch (byte) {
      case '\r':
      case '\n':
        return {Key::kEnter, 0};
      case '\t':
        return {Key::kTab, 0};
      case 0x7F:
      case 0x08:
        return {Key::kBackspace, 0};
      case 0x15:
        return {Key::kKillLine, 0};
      case 0x04:
        return {Key::kEndOfInput, 0};
      case 0x03:
        return {Key::kInterrupt, 0};
      case 0x1B: {
        // Esc alone, or the start of a sequence (cursor keys, function keys, Alt+key).
        pollfd more{fd, POLLIN, 0};
        if (poll(&more, 1, kSequenceWaitMs) <= 0) return {Key::kEscape, 0};
        unsigned char next = 0;
        if (::read(fd, &next, 1) != 1) return {Key::kEscape, 0};
        if (next == '[' || next == 'O') {
          for (int i = 0; i < 16; ++i) {
            pollfd rest{fd, POLLIN, 0};
            if (poll(&rest, 1, kSequenceWaitMs) <= 0) break;
            unsigned char c = 0;
            if (::read(fd, &c, 1) != 1) break;
            if (next == 'O' || (c >= 0x40 && c <= 0x7E)) break;
          }
        }
        return {Key::kIgnored, 0};
      }
      default:
        if (byte < 0x20) return {Key::kIgnored, 0};
        return {Key::kCharacter, static_cast<char>(byte)};
    }
  }
}

bool Console::key_pressed() {
  bool pressed = take_interrupt();
  if (!attended()) return pressed;
  // Everything typed so far counts as one press; a key's escape sequence too.
  for (int i = 0; i < 256; ++i) {
    pollfd ready{channels_.tty_in, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) break;
    char bytes[64];
    const ssize_t got = ::read(channels_.tty_in, bytes, sizeof bytes);
    if (got <= 0) break;
    pressed = true;
  }
  return pressed;
}

void Console::forget_typed_keys() {
  if (attended()) tcflush(channels_.tty_in, TCIFLUSH);
}

bool Console::read_line(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(channels_.line_in, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

int Console::columns() const {
  winsize size{};
  if (attended() && ioctl(channels_.tty_out, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

int Console::rows() const {
  winsize size{};
  if (attended() && ioctl(channels_.tty_out, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
    return size.ws_row;
  }
  return 24;
}

// ---------------------------------------------------------------------------------------------
// Window

void TerminalWindow::open_window(int left, int top, int outer_width, int outer_height) {
  open_ = true;
  rect_ = Rect{left, top, outer_width, outer_height};
}

void TerminalWindow::set_title(const std::string& title) {
  if (title == title_) return;
  title_ = title;
  console_.flush();
  console_.say(title_ + "\n");
}

void TerminalWindow::set_client_size(int width, int height) {
  resize_canvas(width, height);
  rect_.width = width;
  rect_.height = height;
}

void TerminalWindow::move_window(int left, int top) {
  rect_.left = left;
  rect_.top = top;
}

void TerminalWindow::close_window() {
  console_.flush();
  open_ = false;
}

Size TerminalWindow::open_standard_window() {
  console_.flush();
  open_ = true;
  rect_ = Rect{0, 0, 640, 480};
  return Size{rect_.width, rect_.height};
}

void TerminalWindow::clear_white() {
  console_.flush();
  CanvasWindow::clear_white();
}

void TerminalWindow::clear(int palette_entry) {
  console_.flush();
  CanvasWindow::clear(palette_entry);
}

void TerminalWindow::print_text(const std::string& text) {
  CanvasWindow::print_text(text);
  // The graph step prints with a transparent background; its text waits for the picture. Text
  // printed otherwise (the counting pass's lines, the error log) is shown as it comes.
  console_.printed(text, !transparent());
}

WindowEvent TerminalWindow::next_event() {
  if (!console_.attended()) {
    console_.graph_step({});
    return take_interrupt() ? WindowEvent::kKeyPress : WindowEvent::kNone;
  }
  const int columns = std::clamp(console_.columns() - 1, 10, kCurveMaxColumns);
  console_.graph_step(curve_rows(canvas(), columns, kCurveRows));
  return console_.key_pressed() ? WindowEvent::kKeyPress : WindowEvent::kNone;
}

// ---------------------------------------------------------------------------------------------
// Desk

int TerminalDesk::message_box(const std::string& text, const std::string& caption, int flags) {
  console_.flush();
  const std::string shown_text = cut_text(text, 240);
  const std::string shown_caption = cut_text(caption, 240);
  const bool question = flags == kMbOkCancelQuestion;
  if (!console_.attended()) {
    console_.say(shown_caption + "\n" + shown_text + "\n");
    return kIdOk;
  }
  // Keys typed before the box stood there answer nothing.
  console_.forget_typed_keys();
  console_.say("\n" + shown_caption + "\n" + shown_text + "\n");
  console_.write_tty(question ? "[Enter] OK   [Esc] Abbrechen " : "[Enter] OK ");
  int answer = kIdOk;
  for (;;) {
    const Key key = console_.read_key(true);
    if (key.kind == Key::kEnter) break;
    if (key.kind == Key::kEscape || key.kind == Key::kInterrupt || key.kind == Key::kEndOfInput) {
      answer = question ? kIdCancel : kIdOk;
      break;
    }
  }
  console_.say(answer == kIdOk ? "> OK\n" : "> Abbrechen\n");
  return answer;
}

std::string TerminalDesk::file_open_dialog(const std::string& title, const std::string&,
                                           const std::string&, const std::string& start_folder) {
  console_.flush();
  const char* home_variable = std::getenv("HOME");
  const std::string home = home_variable != nullptr ? home_variable : "";
  if (!console_.attended()) {
    std::string line;
    if (!console_.read_line(line) || line.empty()) {
      console_.say(title + "\n(keine Eingabe)\n");
      return std::string();
    }
    console_.say(title + "\n" + line + "\n");
    return resolve_answer(start_folder, home, line);
  }

  console_.forget_typed_keys();
  console_.say("\n" + title + "\n" + "Pfad ab " + start_folder +
               "/ eingeben (Tab ergänzt; Esc oder leere Eingabe bricht ab):\n");
  LineEditor editor(start_folder, home);
  const auto redraw = [&] { console_.write_tty("\r\x1b[K> " + terminal_safe(editor.line())); };
  redraw();
  for (;;) {
    const LineEditor::Result result = editor.feed(console_.read_key(true));
    if (result == LineEditor::Result::kAccepted) {
      console_.write_tty("\n");
      return resolve_answer(start_folder, home, editor.line());
    }
    if (result == LineEditor::Result::kCancelled) {
      console_.write_tty("\n");
      return std::string();
    }
    if (!editor.candidates().empty()) {
      std::string list = "\n";
      for (const std::string& name : editor.candidates()) list += name + "  ";
      console_.say(list + "\n");
    }
    redraw();
  }
}

void TerminalDesk::clipboard_set_text(const std::string& text) {
  console_.flush();
  if (!console_.write_report(text)) {
    const int error = errno;
    console_.log(std::string("Scanwerk: Der Bericht konnte nicht auf die Standardausgabe "
                             "geschrieben werden: ") +
                 std::strerror(error) + "\n");
    raise_failure(67);
  }
  // The terminal's own clipboard too, where it takes the sequence.
  console_.write_tty("\x1b]52;c;" + base64(terminal_safe(text)) + "\x07");
}

void TerminalDesk::tone(int frequency_hz, int duration_ticks) {
  console_.flush();
  if (frequency_hz < 20) return;
  if (duration_ticks >= 4) console_.write_tty("\a");
  if (duration_ticks + 1 > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(
        (static_cast<std::int64_t>(duration_ticks) + 1) * kTickMicroseconds));
  }
}

void TerminalDesk::shell_execute(const std::string& url) {
  console_.flush();
  if (desktop_reachable() && open_with_desktop(url)) return;
  console_.log("Mail: " + url + "\n");
}

bool open_with_desktop(const std::string& url) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  // The report owns standard output: whatever the helper says goes to standard error.
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  for (int waited_ms = 0; waited_ms < kDesktopWatchMs; waited_ms += 20) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;  // still busy opening the mail program
}

// ---------------------------------------------------------------------------------------------
// Front end

TerminalFrontend::TerminalFrontend(Channels channels, bool owns_tty)
    : channels_(channels), own_tty_(owns_tty), console_(channels, nullptr) {}

TerminalFrontend::~TerminalFrontend() {
  if (own_tty_ && channels_.tty_in >= 0) ::close(channels_.tty_in);
}

int TerminalFrontend::run(const std::function<int()>& program) {
  termios original{};
  termios program_mode{};
  const bool have_mode = channels_.attended && tcgetattr(channels_.tty_in, &original) == 0;
  if (have_mode) {
    program_mode = original;
    // Keys arrive one by one without echo and without waiting; Ctrl-C stays a signal; Ctrl-S
    // is a key like any other and does not hold the output.
    program_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    program_mode.c_iflag &= ~static_cast<tcflag_t>(IXON);
    program_mode.c_cc[VMIN] = 0;
    program_mode.c_cc[VTIME] = 0;
  }
  install_signal_handling(have_mode ? channels_.tty_in : -1, &original, &program_mode);
  if (have_mode) tcsetattr(channels_.tty_in, TCSANOW, &program_mode);
  struct ModeBack {
    ~ModeBack() { restore_terminal_mode(); }
  } mode_back;
  const int status = program();
  console_.flush();
  return status;
}

}  // namespace scanwerk::terminal

namespace scanwerk {

std::unique_ptr<Frontend> make_terminal_frontend() {
  terminal::Channels channels;
  channels.attended = isatty(STDIN_FILENO) == 1;
  bool owns_tty = false;
  if (channels.attended) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty >= 0) {
      channels.tty_in = tty;
      channels.tty_out = tty;
      owns_tty = true;
    } else {
      channels.tty_in = STDIN_FILENO;
      channels.tty_out = isatty(STDERR_FILENO) == 1 ? STDERR_FILENO : STDIN_FILENO;
    }
  }
  return std::make_unique<terminal::TerminalFrontend>(channels, owns_tty);
}

}  // namespace scanwerk
