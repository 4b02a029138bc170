// The window front end in a test program under Wine on an X server of the test's own
// (wine_x_run.sh): the test body runs as the program, on the logic thread, while the main thread
// serves the windows. X tools (xdotool) give real key presses; Wine starts them like any program.
#pragma once

#include <windows.h>

#include <chrono>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/frontend.h"
#include "platform/win32/desk.h"
#include "platform/win32/window.h"

namespace scanwerk::testing {

// Runs `body` as the program with the window front end, and waits until it has returned.
inline void with_window_frontend(
    const std::function<void(win32::Win32Window&, DeskService&)>& body) {
  DesktopOptions options;
  options.forced = true;  // standard input is not a console under the test runner
  auto frontend = make_desktop_frontend(options);
  ASSERT_NE(frontend, nullptr);
  auto& window = static_cast<win32::Win32Window&>(frontend->window());
  frontend->run([&] {
    body(window, frontend->desk());
    return 0;
  });
}

// Starts an X tool (a Linux program, which Wine starts as it is) and gives it up to `limit` to
// end. Wine reports no exit status of such a program; false when it could not be started.
inline bool x_tool(const std::wstring& command_line,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::wstring line = command_line;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count()));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// The screen density the test's prefix was given (wine_x_run.sh), or 0.
inline unsigned test_dpi() {
  wchar_t value[16] = {};
  const DWORD length = GetEnvironmentVariableW(L"SCANWERK_TEST_DPI", value, 16);
  return length > 0 && length < 16 ? static_cast<unsigned>(std::wcstoul(value, nullptr, 10)) : 0;
}

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The screen's pixels in a rectangle, as the X server shows them, 0x00RRGGBB, row by row.
inline std::vector<std::uint32_t> screen_pixels(int left, int top, int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY);
  GdiFlush();
  const auto* source = static_cast<const std::uint32_t*>(bits);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = source[i] & 0xFFFFFF;
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

inline std::uint32_t packed(Rgb colour) {
  return (std::uint32_t{colour.r} << 16) | (std::uint32_t{colour.g} << 8) | colour.b;
}

}  // namespace scanwerk::testing
