// The console's system calls on POSIX systems: writes that wait out a full pipe, the
// terminal's keys, the line input and the terminal's size.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/terminal/console.h"
#include "platform/terminal/interrupt.h"

namespace scanwerk::terminal {

namespace {

// How long the rest of an escape sequence may take to arrive after its Esc.
constexpr int kSequenceWaitMs = 30;

}  // namespace

void Console::write_all(int fd, std::string_view bytes) {
  // A write may take just part of the bytes; the rest goes round again. A negative fd, the default
  // of the tty channels, writes nothing.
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

bool Console::write_whole(int fd, std::string_view bytes) {
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd wait{fd, POLLOUT, 0};
        // Waits without limit, since the report must arrive whole; write_all instead tries again
        // after 100 ms at the latest.
        poll(&wait, 1, -1);
        continue;
      }
      return false;
    }
    // A write that takes nothing and reports no error could repeat forever; EIO gives the caller a
    // reason to read in errno.
    if (written == 0) {
      errno = EIO;
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

Key Console::read_key(bool wait) {
  const int fd = channels_.tty_in;
  for (;;) {
    // Checked on every round, so an interrupt whose signal ends poll with EINTR is reported before
    // the next wait.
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
      // Nothing read means the end of input only when poll also reported a hang-up or an error;
      // otherwise it counts as no key yet.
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
        // Reads the sequence to its end so that its bytes do not come back as typed characters:
        // "Esc [ 3 ~" ends at "~" (0x7E), while after "O" a single byte is taken. Any other second
        // byte, as from Alt+key, is swallowed together with the Esc.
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
        // A character of several bytes comes as one key per byte: "ä" in UTF-8 is 0xC3 and, on the
        // next call, 0xA4.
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

bool Console::read_line_byte(char& c) {
  for (;;) {
    // A stop ends the wait: its signal wakes this thread from poll (platform/stop_signals.h),
    // and a signal that came just before the poll is seen within the poll's time.
    if (interrupt_count() > 0) return false;
    pollfd ready{channels_.line_in, POLLIN, 0};
    const int polled = poll(&ready, 1, 200);
    if (polled < 0 && errno != EINTR) return false;
    if (polled <= 0) continue;
    const ssize_t got = ::read(channels_.line_in, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    return got > 0;
  }
}

int Console::columns() const {
  winsize size{};
  // Asked anew on each call, so a resized terminal counts from the next redraw; a reported width
  // of 0 falls back to 80.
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
