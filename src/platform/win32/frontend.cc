// The window front end on Windows: the Win32 message loop on the main thread, the program on a
// thread of its own.
#include "platform/frontend.h"

#include <objbase.h>
#include <windows.h>

#include <exception>
#include <memory>
#include <thread>

#include "platform/win32/desk.h"
#include "platform/win32/gui_thread.h"
#include "platform/win32/window.h"

namespace scanwerk {

namespace {

class Win32Frontend : public Frontend {
 public:
  Win32Frontend() : window_(gui_), desk_(window_) {}

  WindowService& window() override { return window_; }
  DeskService& desk() override { return desk_; }

  int run(const std::function<int()>& program) override {
    int status = 0;
    std::exception_ptr failure;
    std::thread logic([&] {
      try {
        status = program();
      } catch (...) {
        failure = std::current_exception();
      }
      gui_.quit();
    });
    gui_.run_loop();
    logic.join();
    window_.close_window();
    if (failure) std::rethrow_exception(failure);
    return status;
  }

 private:
  // The file dialog and the URL hand-over take the shell's objects, which want a single-threaded
  // apartment on the thread that calls them.
  struct Apartment {
    Apartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE); }
    ~Apartment() { CoUninitialize(); }
  };
  Apartment apartment_;
  win32::GuiThread gui_;
  win32::Win32Window window_;
  win32::Win32Desk desk_;
};

// Attended: standard input is a console, or there is none (a start from Explorer or its folder
// menu). Redirected (a file, a pipe, NUL): nobody sits at the window; the terminal serves.
bool attended() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return true;
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode)) return true;
  return GetFileType(input) == FILE_TYPE_UNKNOWN;
}

}  // namespace

// Windows always has its desktop; asked for, the window is made whatever standard input is.
std::unique_ptr<Frontend> make_desktop_frontend(DesktopOptions options) {
  if (!options.forced && !attended()) return nullptr;
  return std::make_unique<Win32Frontend>();
}

}  // namespace scanwerk
