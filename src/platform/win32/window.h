// The window services on Windows: the program's window as a real Win32 window, drawn on a
// canvas and shown with StretchDIBits.
//
// Threads: the canvas belongs to the logic thread, which draws on it through CanvasWindow; the
// windows belong to the GUI thread. Every drawing operation holds canvas_mutex_ (CanvasWindow's
// canvas lock); the GUI thread copies the canvas into its own picture under that mutex (never
// waiting for it) when CopyPacing says so, and then repaints.
// Window management goes to the GUI thread through GuiThread. Window events are queued by the
// GUI thread and taken, one per next_event(), by the logic thread.
//
// Pixels: the process is per-monitor DPI aware (the manifest says so), so every coordinate the
// program sees (outer rectangle, moves, the desktop) is in device pixels. Only the client area
// is scaled: on a screen of 144 dpi and more each canvas pixel becomes a square of whole device
// pixels (dpi / 96, rounded), never blurred.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "canvas/canvas_window.h"
#include "canvas/copy_pacing.h"
#include "canvas/event_queue.h"
#include "platform/win32/gui_thread.h"

namespace scanwerk::win32 {

// The progress window: caption, system menu, minimize box; no maximize box, no sizing border.
inline constexpr DWORD kProgressStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// The standard window that print_text opens when none is open.
inline constexpr DWORD kStandardStyle = WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL;

// The DPI functions of Windows 10 (1607 and later) and the desktop composition's frame bounds,
// taken at run time: without them the program still runs, unscaled, by the window rectangle.
struct SystemFunctions {
  SystemFunctions();
  UINT(WINAPI* dpi_for_window)(HWND) = nullptr;
  BOOL(WINAPI* adjust_for_dpi)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
  HRESULT(WINAPI* dwm_attribute)(HWND, DWORD, PVOID, DWORD) = nullptr;
};

// Whole device pixels per canvas pixel at `dpi`: 1 below 144 dpi, 2 from 144, 3 from 240 ...
int scale_for_dpi(unsigned dpi);

class Win32Window : public CanvasWindow {
 public:
  // Made on the GUI thread; `gui` outlives the window.
  explicit Win32Window(GuiThread& gui);
  ~Win32Window() override;

  void open_window(int left, int top, int outer_width, int outer_height) override;
  bool window_open() const override { return open_; }
  void set_title(const std::string& title) override;
  void set_client_size(int width, int height) override;
  Rect outer_rect() override;
  void move_window(int left, int top) override;
  void close_window() override;
  void flash_caption() override;
  WindowEvent next_event() override;
  Size open_standard_window() override;

  // GUI thread, for the desk: the window that owns message boxes, or null; shows the canvas as
  // it stands before a box covers the program, and forgets pending events.
  HWND owner() const { return handle_; }
  void before_modal();
  GuiThread& gui() { return gui_; }

  // For tests: the window's handle and its device pixels per canvas pixel.
  HWND handle() const { return handle_; }
  int scale() const { return scale_; }
  // Waits (logic thread) until the GUI thread shows the canvas as it stands now.
  void show_now();

 protected:
  void on_changed() override;
  std::mutex* canvas_lock() override { return &canvas_mutex_; }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle_message(HWND window, UINT message, WPARAM w, LPARAM l);

  // GUI thread.
  void make_window(bool standard_form, int left, int top, int width, int height);
  void destroy_window();
  // Sets the outer size so that the client area is width x height canvas pixels.
  void fit_client(int width, int height);
  void refresh(bool now);
  void paint(HWND window);

  GuiThread& gui_;
  const SystemFunctions system_;
  EventQueue events_;

  // Logic thread.
  bool open_ = false;
  std::string title_;

  // Shared.
  std::mutex canvas_mutex_;
  CopyPacing pacing_;

  // GUI thread.
  HWND handle_ = nullptr;
  bool standard_form_ = false;
  int scale_ = 1;
  int client_width_ = 0, client_height_ = 0;  // canvas pixels, what set_client_size asked for
  std::vector<std::uint32_t> picture_;        // the canvas as last copied, 0x00RRGGBB
  int picture_width_ = 0, picture_height_ = 0;
};

}  // namespace scanwerk::win32
