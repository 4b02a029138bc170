// The console's system calls on Windows. The front end on Windows runs unattended only (its
// standard input is no console), so there are no keys to read: Ctrl-C in the console that shows
// its messages is the one abort key (interrupt_win32.cc).
//
// The descriptors are the C runtime's, in binary mode (terminal_frontend_win32.cc), so the bytes
// arrive as written: UTF-8 with LF line ends. A console window takes text, not bytes: what goes
// to one is handed over as UTF-16, whatever its code page.
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/terminal/console.h"
#include "platform/terminal/interrupt.h"
#include "platform/win32/wide.h"

namespace scanwerk::terminal {

namespace {

HANDLE handle_of(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// False when the bytes could not be written whole; errno then says why.
bool write_handle(HANDLE handle, std::string_view bytes) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    errno = EBADF;
    return false;
  }
  if (is_console(handle)) {
    const std::wstring text = win32::to_wide(bytes);
    std::wstring_view rest = text;
    while (!rest.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16384));
      if (!WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) || written == 0) {
        errno = EIO;
        return false;
      }
      rest.remove_prefix(written);
    }
    return true;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      const DWORD error = GetLastError();
      errno = (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) ? EPIPE
              : error == ERROR_DISK_FULL                             ? ENOSPC
                                                                     : EIO;
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

void Console::write_all(int fd, std::string_view bytes) {
  write_handle(handle_of(fd), bytes);  // a console that is gone has no one left to tell
}

bool Console::write_whole(int fd, std::string_view bytes) {
  return write_handle(handle_of(fd), bytes);
}

Key Console::read_key(bool) {
  return {Key::kEndOfInput, 0};
}

bool Console::key_pressed() {
  return take_interrupt();
}

void Console::forget_typed_keys() {}

bool Console::read_line_byte(char& c) {
  const HANDLE in = handle_of(channels_.line_in);
  if (in == INVALID_HANDLE_VALUE || in == nullptr) return false;
  DWORD got = 0;
  return ReadFile(in, &c, 1, &got, nullptr) && got == 1;
}

int Console::columns() const {
  return 80;
}

int Console::rows() const {
  return 24;
}

}  // namespace scanwerk::terminal
