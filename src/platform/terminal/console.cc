#include "platform/terminal/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/terminal/signals.h"
#include "platform/text/cut.h"
#include "platform/text/escape.h"
#include "platform/text/line_ends.h"

namespace scanwerk::terminal {

namespace {

// How long the rest of an escape sequence may take to arrive after its Esc.
constexpr int kSequenceWaitMs = 30;

std::int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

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
  const std::string safe = visible_lines(text);
  write_all(attended() ? channels_.tty_out : channels_.log_out, safe);
  block_lines_ = 0;
}

void Console::write_tty(std::string_view bytes) {
  if (attended()) write_all(channels_.tty_out, bytes);
}

void Console::log(std::string_view text) {
  write_all(channels_.log_out, visible_lines(text));
  block_lines_ = 0;
}

bool Console::write_report(std::string_view text) {
  const std::string safe = visible_lines(text);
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
  const std::string piece = without_lf(text);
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
    if (!progress_due()) return;
    std::string line;
    for (std::string& part : split_lines(visible_lines(text))) {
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
  for (std::string& line : split_lines(visible_lines(text))) {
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

}  // namespace scanwerk::terminal
