/*
 * Runs the program's window on Win32: the GUI thread makes it, takes its messages and paints it,
 * while the logic thread calls the public methods. These methods hand their work to the GUI
 * thread, with gui_.call where a result or completion is needed and gui_.post where it is not. A
 * picture travels from the canvas through refresh(), which copies it under canvas_mutex_, to
 * paint(), which draws only that copy. Input runs the other way, from procedure() through
 * handle_message() into events_. handle_ belongs to the GUI thread and open_ to the logic thread,
 * so both are tested, each on its own side.
 */
#include "platform/win32/window.h"

#include <dwmapi.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/win32/desk_text.h"

namespace scanwerk::win32 {

namespace {

const wchar_t kWindowClass[] = L"Scanwerk";
constexpr UINT_PTR kRefreshTimer = 1;
constexpr int kIconResource = 1;
// The standard window's client area, canvas pixels: a little wider than the progress window,
// 32 text lines; at most three quarters of the work area.
constexpr int kStandardWidth = 640;
// 416 canvas pixels, at 13 for each text line.
constexpr int kStandardHeight = 32 * 13;

// Gives null for a missing module as well as for a missing name, so callers test just the pointer.
// The step through void* keeps compilers from warning about a cast between unlike function types.
template <class Function>
Function system_function(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Asks the window first, then the screen, and falls back to 96, so the result is never 0.
// GetDpiForWindow itself returns 0 for an invalid window, which leads to the screen's value too.
unsigned window_dpi(const SystemFunctions& system, HWND window) {
  if (system.dpi_for_window != nullptr && window != nullptr) {
    const UINT dpi = system.dpi_for_window(window);
    if (dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96u;
}

// The rectangle is computed around a client area at (0, 0), so left and top usually come out
// negative; take differences, not right and bottom. No menu and no extended style are passed,
// which matches how make_window() creates the window.
RECT outer_for_client(const SystemFunctions& system, int width, int height, DWORD style,
                      unsigned dpi) {
  RECT r{0, 0, width, height};
  if (system.adjust_for_dpi != nullptr) {
    system.adjust_for_dpi(&r, style, FALSE, 0, dpi);
  } else {
    AdjustWindowRectEx(&r, style, FALSE, 0);
  }
  return r;
}

// The rectangle the user sees: without the invisible borders that Windows 10 adds around the
// frame for its shadow and its grip, where the desktop composition reports them.
RECT visible_rect(const SystemFunctions& system, HWND window) {
  RECT whole{};
  GetWindowRect(window, &whole);
  RECT frame{};
  if (system.dwm_attribute != nullptr &&
      SUCCEEDED(system.dwm_attribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &frame, sizeof frame)) &&
      frame.right > frame.left && frame.bottom > frame.top) {
    return frame;
  }
  return whole;
}

}  // namespace

// Adding 48, half of 96, makes the integer division round to the nearest: 120 dpi gives 168 / 96 =
// 1, 192 dpi gives 240 / 96 = 2. Very low values would give 0, and the scale is a divisor in
// open_window(), hence the minimum of 1.
int scale_for_dpi(unsigned dpi) {
  return std::max(1, static_cast<int>((dpi + 48) / 96));
}

// --------------------------------------------------------------------------------------------

SystemFunctions::SystemFunctions() {
  const HMODULE user = GetModuleHandleW(L"user32.dll");
  dpi_for_window = system_function<decltype(dpi_for_window)>(user, "GetDpiForWindow");
  adjust_for_dpi = system_function<decltype(adjust_for_dpi)>(user, "AdjustWindowRectExForDpi");
  // The library is loaded here and not released, because the pointer stays in use as long as the
  // window object. user32.dll needs no load: the program's own window calls already bring it in.
  dwm_attribute = system_function<decltype(dwm_attribute)>(LoadLibraryW(L"dwmapi.dll"),
                                                           "DwmGetWindowAttribute");
}

Win32Window::Win32Window(GuiThread& gui) : gui_(gui) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // The background brush stays null, so the system does not fill the window before paint() draws
  // it.
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = &Win32Window::procedure;
  type.hInstance = instance;
  type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  type.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON),
                                             GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  type.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource),
                                               IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  type.lpszClassName = kWindowClass;
  RegisterClassExW(&type);  // fails harmlessly when it is registered already
}

Win32Window::~Win32Window() {
  // Windows lets only the thread that made a window destroy it, so the destructor goes through the
  // GUI thread and waits.
  gui_.call([&] { destroy_window(); });
}

// Replaces a window that is already there. On failure handle_ is null and the exception leaves
// before the scale is touched. title_ belongs to the logic thread; it can be read here because
// that thread is waiting in gui_.call meanwhile.
void Win32Window::make_window(bool standard_form, int left, int top, int width, int height) {
  destroy_window();
  standard_form_ = standard_form;
  const std::wstring title = shown_text(title_, kTitleCharacters);
  const DWORD style = (standard_form ? kStandardStyle : kProgressStyle) | WS_VISIBLE;
  // The last argument, `this`, reaches procedure() with WM_NCCREATE. Messages already arrive
  // during this call, while handle_ is still null.
  handle_ = CreateWindowExW(0, kWindowClass, title.c_str(), style, left, top, width, height,
                            nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (handle_ == nullptr) throw std::runtime_error("the window could not be made");
  // Must come before any conversion between canvas and device pixels, such as fit_client() or the
  // division in open_window().
  scale_ = scale_for_dpi(window_dpi(system_, handle_));
  if (standard_form) {
    // Shown, as the standard window has them, but with nothing to scroll.
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    SetScrollInfo(handle_, SB_HORZ, &info, TRUE);
    SetScrollInfo(handle_, SB_VERT, &info, TRUE);
  }
  // The new window shows the canvas as soon as it can be copied.
  pacing_.mark_changed();
  refresh(false);
}

void Win32Window::destroy_window() {
  if (handle_ == nullptr) return;
  HWND old = handle_;
  // Cleared before DestroyWindow, which sends messages while it runs; work posted earlier then
  // finds null and does nothing.
  handle_ = nullptr;
  // The window's last messages go to the system's own handling.
  SetWindowLongPtrW(old, GWLP_USERDATA, 0);
  DestroyWindow(old);
}

// The outer size is in device pixels, and the canvas follows from the client area that is left:
// 801 device pixels at scale 2 give 400 canvas pixels. The size comes back by value, so the logic
// thread can resize the canvas without reading fields of the GUI thread.
void Win32Window::open_window(int left, int top, int outer_width, int outer_height) {
  const Size client = gui_.call([&] {
    make_window(false, left, top, outer_width, outer_height);
    RECT r{};
    GetClientRect(handle_, &r);
    client_width_ = (r.right - r.left) / scale_;
    client_height_ = (r.bottom - r.top) / scale_;
    return Size{client_width_, client_height_};
  });
  resize_canvas(client.width, client.height);
  open_ = true;
  show_now();
}

void Win32Window::set_title(const std::string& title) {
  title_ = title;
  if (!open_) return;
  // The text is converted now and captured by value, since post does not wait and title_ may have
  // changed by the time it runs.
  gui_.post([this, text = shown_text(title, kTitleCharacters)] {
    if (handle_ != nullptr) SetWindowTextW(handle_, text.c_str());
  });
}

// Takes canvas pixels and needs a live handle_ and a current scale_. The requested size is stored
// first, so that WM_DPICHANGED can apply it again on another screen.
void Win32Window::fit_client(int width, int height) {
  client_width_ = width;
  client_height_ = height;
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(handle_, GWL_STYLE));
  const RECT outer = outer_for_client(system_, width * scale_, height * scale_, style,
                                      window_dpi(system_, handle_));
  int outer_width = outer.right - outer.left;
  int outer_height = outer.bottom - outer.top;
  SetWindowPos(handle_, nullptr, 0, 0, outer_width, outer_height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Where the frame the system drew differs from what it computed (a caption that took another
  // height), the difference is made good once.
  RECT client{};
  GetClientRect(handle_, &client);
  // AdjustWindowRectEx leaves scroll bars out of its sum, so the standard window needs this step:
  // with bars 17 pixels thick, dx and dy are both 17, and the second call adds them.
  const int dx = width * scale_ - (client.right - client.left);
  const int dy = height * scale_ - (client.bottom - client.top);
  if (dx != 0 || dy != 0) {
    SetWindowPos(handle_, nullptr, 0, 0, outer_width + dx, outer_height + dy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void Win32Window::set_client_size(int width, int height) {
  // The canvas is resized even with no window open; only the steps after it need one.
  resize_canvas(width, height);
  if (!open_) return;
  gui_.call([&] {
    if (handle_ == nullptr) return;
    fit_client(width, height);
    pacing_.mark_changed();
    refresh(true);
  });
}

Rect Win32Window::outer_rect() {
  if (!open_) return Rect{};
  return gui_.call([&] {
    if (handle_ == nullptr) return Rect{};
    const RECT r = visible_rect(system_, handle_);
    return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
  });
}

void Win32Window::move_window(int left, int top) {
  if (!open_) return;
  gui_.call([&] {
    if (handle_ == nullptr) return;
    // The visible frame's corner goes to (left, top); the invisible borders come along.
    RECT whole{};
    GetWindowRect(handle_, &whole);
    const RECT seen = visible_rect(system_, handle_);
    // With the whole window at 100 and the visible frame at 107, the border is 7 pixels wide; a
    // target of 50 therefore puts the window itself at 43.
    SetWindowPos(handle_, nullptr, left - (seen.left - whole.left), top - (seen.top - whole.top), 0,
                 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

void Win32Window::close_window() {
  if (!open_) return;
  // The window goes before the queue is emptied, so its messages can add no event after discard().
  gui_.call([&] { destroy_window(); });
  events_.discard();
  open_ = false;
}

void Win32Window::flash_caption() {
  if (!open_) return;
  gui_.post([this] {
    if (handle_ == nullptr) return;
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = handle_;
    flash.dwFlags = FLASHW_CAPTION;
    flash.uCount = 1;
    FlashWindowEx(&flash);
  });
}

WindowEvent Win32Window::next_event() {
  if (!open_) return WindowEvent::kNone;
  return events_.take();
}

Size Win32Window::open_standard_window() {
  const Size size = gui_.call([&] {
    make_window(true, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // On a work area of 1920 x 1040 at scale 2 there is room for 720 x 390 canvas pixels, so the
    // window becomes 640 x 390: the width keeps its standard, the height is cut.
    const int room_width = (work.right - work.left) * 3 / 4 / scale_;
    const int room_height = (work.bottom - work.top) * 3 / 4 / scale_;
    fit_client(std::min(kStandardWidth, room_width), std::min(kStandardHeight, room_height));
    return Size{client_width_, client_height_};
  });
  open_ = true;
  return size;
}

void Win32Window::show_now() {
  gui_.call([&] { refresh(true); });
}

// --------------------------------------------------------------------------------------------
void Win32Window::on_changed() {
  // Runs on the logic thread with the canvas held, so the GUI thread cannot copy meanwhile.
  if (pacing_.note_change()) gui_.post([this] { refresh(false); });
}

// --------------------------------------------------------------------------------------------

void Win32Window::refresh(bool now) {
  // Every refresh passes here, so a repeated or late request costs nothing once the canvas has
  // been copied.
  if (!pacing_.changed() || handle_ == nullptr) return;
  std::unique_lock lock(canvas_mutex_, std::defer_lock);
  // try_lock keeps the GUI thread from waiting behind a drawing operation. If the canvas is busy
  // or not yet settled, the timer below brings another attempt.
  if ((now || pacing_.settled()) && lock.try_lock()) {
    const Canvas& surface = canvas();
    picture_width_ = surface.width();
    picture_height_ = surface.height();
    picture_.resize(static_cast<std::size_t>(picture_width_) * picture_height_);
    const auto& pixels = surface.pixels();
    for (std::size_t i = 0; i < picture_.size(); ++i) {
      const Rgb p = pixels[i];
      // The layout that a 32-bit BI_RGB bitmap expects: r = 255, g = 128, b = 0 becomes
      // 0x00FF8000.
      picture_[i] = (std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) | p.b;
    }
    // Noted while the lock is still held, so a drawing operation that follows counts as a new
    // change and is not lost.
    pacing_.mark_copied();
    lock.unlock();
    InvalidateRect(handle_, nullptr, FALSE);
    // Paints at once; without it WM_PAINT would wait until the message queue is otherwise empty.
    if (now) UpdateWindow(handle_);
    return;
  }
  // Setting a timer with the same number replaces the earlier one, so at most one attempt is
  // pending.
  SetTimer(handle_, kRefreshTimer, CopyPacing::kRetryMs, nullptr);
}

void Win32Window::paint(HWND window) {
  PAINTSTRUCT paint{};
  // BeginPaint also marks the area as painted. It is needed even with an empty picture, or the
  // system would keep sending WM_PAINT.
  HDC dc = BeginPaint(window, &paint);
  RECT client{};
  GetClientRect(window, &client);
  const int shown_width = picture_width_ * scale_;
  const int shown_height = picture_height_ * scale_;
  if (!picture_.empty()) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture_width_;
    info.bmiHeader.biHeight = -picture_height_;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, 0, 0, shown_width, shown_height, 0, 0, picture_width_, picture_height_,
                  picture_.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  }
  // Beyond the canvas (a standard window made larger by the user): white.
  HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  const RECT right{shown_width, 0, client.right, client.bottom};
  // Stops where the right strip begins. A 640 x 416 picture in an 800 x 600 client area leaves 640
  // to 800 at full height, and below it 0 to 640 from 416 down. With no picture yet, the right
  // strip covers everything.
  const RECT below{0, shown_height, std::min<LONG>(shown_width, client.right), client.bottom};
  if (right.right > right.left) FillRect(dc, &right, white);
  if (below.bottom > below.top && below.right > below.left) FillRect(dc, &below, white);
  EndPaint(window, &paint);
}

void Win32Window::before_modal() {
  refresh(true);
  events_.discard();
}

LRESULT CALLBACK Win32Window::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Null before WM_NCCREATE, since some messages come earlier, and again once destroy_window() has
  // cleared it.
  if (self == nullptr) return DefWindowProcW(window, message, w, l);
  return self->handle_message(window, message, w, l);
}

LRESULT Win32Window::handle_message(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_KEYDOWN:
      events_.push(WindowEvent::kKeyPress);
      return 0;
    case WM_SYSKEYDOWN:
      // Alt with a key: an event, and the system still gets it (Alt+F4, Alt+Space).
      events_.push(WindowEvent::kKeyPress);
      break;
    case WM_CLOSE:
      // The close box asks; the window stays open and the program decides.
      events_.push(WindowEvent::kCloseRequest);
      return 0;
    case WM_MOUSEMOVE:
      events_.push(WindowEvent::kOther, true);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEWHEEL:
      events_.push(WindowEvent::kOther);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // paint() covers every pixel
    case WM_PAINT:
      paint(window);
      return 0;
    case WM_TIMER:
      if (w == kRefreshTimer) {
        // Windows timers repeat; this makes it a single shot, and refresh() sets it again if the
        // copy still has to wait.
        KillTimer(window, kRefreshTimer);
        refresh(false);
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      // Moved to a screen of another density: the client area keeps its canvas size in whole
      // device pixels of the new screen, at the place the system suggests.
      scale_ = scale_for_dpi(HIWORD(w));
      const auto* suggested = reinterpret_cast<const RECT*>(l);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      // The message can arrive while the window is still being created; handle_ is then not set,
      // and fit_client() would have nothing to work on.
      if (window == handle_ && client_width_ > 0) fit_client(client_width_, client_height_);
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace scanwerk::win32
