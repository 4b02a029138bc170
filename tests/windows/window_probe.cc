// A small Windows program for the whole-run tests: it reads back what the system has of the
// program's window and of the clipboard, from outside the program, as another program would.
//   window_probe window TITLE   waits for a visible window titled TITLE that lies on the work
//                               area; prints its client size, style, outer rectangle, client
//                               origin and the work area
//   window_probe field TITLE TEXT  waits for a visible window whose title begins with TITLE
//                               and that has a control showing TEXT (a dialog's file name)
//   window_probe control TITLE ID  waits for a visible window whose title begins with TITLE and
//                               prints whether its control ID (decimal) is "shown", "hidden" or
//                               "missing"
//   window_probe clipboard      prints the clipboard's text (CF_UNICODETEXT) in UTF-8, as it is
//   window_probe hold SECONDS   stays for SECONDS, so that the Wine session outlives the program
// Exit status 0, or 1 when the window or the text is not there.
#include <windows.h>
// after windows.h, whose types they use
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>

#include "platform/win32/wide.h"

namespace {

struct Search {
  std::wstring title;
  HWND found = nullptr;
  bool title_start = false;  // the title need only begin with `title`
};

BOOL CALLBACK look(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  const std::wstring_view seen(text);
  const bool match = search->title_start ? seen.substr(0, search->title.size()) == search->title
                                         : seen == search->title;
  if (IsWindowVisible(window) && match) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// Whether the whole outer rectangle lies on the work area: the program opens its window outside
// the screen's corner and then moves it in; the facts count once it has.
bool placed(HWND handle) {
  RECT outer{}, work{};
  GetWindowRect(handle, &outer);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return outer.left >= work.left && outer.top >= work.top && outer.right <= work.right &&
         outer.bottom <= work.bottom;
}

int window(const std::wstring& title) {
  Search search{title};
  for (int i = 0; i < 600; ++i) {
    search.found = nullptr;
    EnumWindows(look, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr && placed(search.found)) break;
    Sleep(50);
  }
  if (search.found == nullptr) return 1;
  const HWND handle = search.found;
  RECT client{}, outer{}, work{};
  GetClientRect(handle, &client);
  GetWindowRect(handle, &outer);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  POINT origin{0, 0};
  ClientToScreen(handle, &origin);
  std::printf("client %ld %ld\n", client.right - client.left, client.bottom - client.top);
  std::printf("style %08lx\n", static_cast<unsigned long>(GetWindowLongPtrW(handle, GWL_STYLE)));
  std::printf("outer %ld %ld %ld %ld\n", outer.left, outer.top, outer.right, outer.bottom);
  std::printf("origin %ld %ld\n", origin.x, origin.y);
  std::printf("work %ld %ld %ld %ld\n", work.left, work.top, work.right, work.bottom);
  return 0;
}

BOOL CALLBACK look_for_text(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  wchar_t text[512] = {};
  // WM_GETTEXT, not GetWindowTextW: only the message reads an edit field of another program.
  SendMessageTimeoutW(child, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                      1000, nullptr);
  if (search->title == text) {
    search->found = child;
    return FALSE;
  }
  return TRUE;
}

int field(const std::wstring& title, const std::wstring& text) {
  for (int i = 0; i < 600; ++i) {
    Search dialog{title, nullptr, true};
    EnumWindows(look, reinterpret_cast<LPARAM>(&dialog));
    if (dialog.found != nullptr) {
      Search control{text};
      EnumChildWindows(dialog.found, look_for_text, reinterpret_cast<LPARAM>(&control));
      if (control.found != nullptr) return 0;
    }
    Sleep(50);
  }
  return 1;
}

// A dialog's controls lie in its own client area or, in the Explorer-style file dialog, in a
// child dialog of it: the control is looked for in every descendant.
struct ControlSearch {
  int id = 0;
  HWND found = nullptr;
};

BOOL CALLBACK look_for_id(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<ControlSearch*>(data);
  if (GetDlgCtrlID(child) == search->id) {
    search->found = child;
    return FALSE;
  }
  return TRUE;
}

int control(const std::wstring& title, int id) {
  Search dialog{title, nullptr, true};
  for (int i = 0; i < 600 && dialog.found == nullptr; ++i) {
    EnumWindows(look, reinterpret_cast<LPARAM>(&dialog));
    if (dialog.found == nullptr) Sleep(50);
  }
  if (dialog.found == nullptr) return 1;
  // The dialog fills in its controls as it comes up.
  Sleep(500);
  ControlSearch search{id};
  EnumChildWindows(dialog.found, look_for_id, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) {
    std::puts("missing");
  } else {
    std::puts(IsWindowVisible(search.found) ? "shown" : "hidden");
  }
  return 0;
}

int clipboard() {
  if (!OpenClipboard(nullptr)) return 1;
  const HANDLE data = GetClipboardData(CF_UNICODETEXT);
  std::string text;
  if (data != nullptr) {
    text = scanwerk::win32::to_utf8(static_cast<const wchar_t*>(GlobalLock(data)));
    GlobalUnlock(data);
  }
  CloseClipboard();
  if (data == nullptr) return 1;
  _setmode(_fileno(stdout), _O_BINARY);  // the text's own CR LF, not one made of each LF
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  const std::wstring verb = argc > 1 ? argv[1] : L"";
  if (verb == L"window" && argc > 2) return window(argv[2]);
  if (verb == L"field" && argc > 3) return field(argv[2], argv[3]);
  if (verb == L"control" && argc > 3) {
    return control(argv[2], static_cast<int>(std::wcstol(argv[3], nullptr, 10)));
  }
  if (verb == L"clipboard") return clipboard();
  if (verb == L"hold" && argc > 2) {
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10) * 1000));
    return 0;
  }
  std::fputs(
      "usage: window_probe window TITLE | field TITLE TEXT | control TITLE ID | clipboard |"
      " hold SECONDS\n",
      stderr);
  return 2;
}
