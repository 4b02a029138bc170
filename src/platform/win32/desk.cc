#include "platform/win32/desk.h"

#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "platform/win32/desk_text.h"
#include "platform/win32/wide.h"

namespace scanwerk::win32 {

namespace {

// Room for the confirmed path in the file dialog: the longest path the system takes.
constexpr DWORD kPathRoom = 32768;
// Another program may hold the clipboard for a moment; it is asked again this often before the
// program gives up with error 67.
constexpr int kClipboardTries = 20;
constexpr auto kClipboardRetry = std::chrono::milliseconds(25);

// Opens the clipboard for `owner` (a window of the GUI thread), retrying while another program
// has it open; throws Failure{67} when it stays unavailable.
void open_clipboard(HWND owner) {
  for (int attempt = 0; attempt < kClipboardTries; ++attempt) {
    if (OpenClipboard(owner)) return;
    std::this_thread::sleep_for(kClipboardRetry);
  }
  raise_failure(67);
}

}  // namespace

int tone_ms(int duration_ticks) {
  // 65,536 / 1,193,180 s = 54.925 ms per tick.
  return static_cast<int>((static_cast<long long>(duration_ticks) + 1) * 54925 / 1000);
}

Size Win32Desk::desktop_size() {
  RECT work{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
    return Size{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  return Size{work.right, work.bottom};
}

int Win32Desk::message_box(const std::string& text, const std::string& caption, int flags) {
  const std::wstring box_text = shown_text(text, kMessageBoxCharacters);
  const std::wstring box_caption = shown_text(caption, kMessageBoxCharacters);
  return window_.gui().call([&] {
    window_.before_modal();
    // A box without an owner (the mail question, after the window has closed) would otherwise
    // open behind the window that the system activated meanwhile.
    const HWND owner = window_.owner();
    const UINT style = static_cast<UINT>(flags) | (owner == nullptr ? MB_SETFOREGROUND : 0);
    const int answer = MessageBoxW(owner, box_text.c_str(), box_caption.c_str(), style);
    // The close box of an OK-only box answers OK, of a question Cancel; a box the system could
    // not show counts as Cancel, the answer that changes nothing.
    if (answer == IDOK) return kIdOk;
    if ((flags & 0x0F) == MB_OK && answer != 0) return kIdOk;
    return kIdCancel;
  });
}

std::string Win32Desk::file_open_dialog(const std::string& title, const std::string& filter,
                                        const std::string& preset_name,
                                        const std::string& start_folder) {
  const std::wstring wide_title = to_wide(title);
  const std::wstring wide_filter = to_wide(filter);
  // One filter: description and pattern, each ended by a zero, the list by another.
  std::wstring filters = wide_filter + L'\0' + wide_filter + L'\0' + L'\0';
  const std::wstring folder = to_wide(start_folder);
  std::vector<wchar_t> file(kPathRoom, L'\0');
  const std::wstring preset = to_wide(preset_name);
  preset.copy(file.data(), std::min<std::size_t>(preset.size(), kPathRoom - 1));
  return window_.gui().call([&] {
    window_.before_modal();
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = nullptr;
    dialog.lpstrFilter = filters.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = kPathRoom;
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = wide_title.c_str();
    // A typed name need not exist; the "read-only" box means nothing here and is not shown.
    // The dialog may change the current folder; the program takes the full path it returns.
    dialog.Flags = OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&dialog)) return std::string();
    return to_utf8(file.data());
  });
}

void Win32Desk::clipboard_clear() {
  window_.gui().call([&] {
    open_clipboard(window_.gui().hidden_window());
    EmptyClipboard();
    CloseClipboard();
  });
}

void Win32Desk::clipboard_set_text(const std::string& text) {
  const std::wstring wide = clipboard_text(text);
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  window_.gui().call([&] {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory == nullptr) raise_failure(-12);
    void* target = GlobalLock(memory);
    if (target == nullptr) {
      GlobalFree(memory);
      raise_failure(-12);
    }
    std::memcpy(target, wide.c_str(), bytes);
    GlobalUnlock(memory);
    try {
      open_clipboard(window_.gui().hidden_window());
    } catch (...) {
      GlobalFree(memory);
      throw;
    }
    // Emptied first, so that the text is all the clipboard holds: a picture or formatted text
    // another program put there meanwhile would otherwise be pasted in its place.
    EmptyClipboard();
    const bool stored = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    CloseClipboard();
    if (!stored) {
      GlobalFree(memory);
      raise_failure(67);
    }
    // The system owns the text now; it stays on the clipboard after the program has ended.
  });
}

void Win32Desk::tone(int frequency_hz, int duration_ticks) {
  if (frequency_hz < 20 || duration_ticks < 0) return;
  // On the logic thread: the program waits for the tone, the window goes on painting. Beep
  // returns early where no speaker answers (or below the 37 Hz it can give): the caller still
  // waits the tone's time.
  const auto length = std::chrono::milliseconds(tone_ms(duration_ticks));
  const auto end = std::chrono::steady_clock::now() + length;
  if (frequency_hz >= 37)
    Beep(static_cast<DWORD>(frequency_hz), static_cast<DWORD>(length.count()));
  std::this_thread::sleep_until(end);
}

void Win32Desk::shell_execute(const std::string& url) {
  const std::wstring wide = to_wide(url);
  window_.gui().call(
      [&] { ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL); });
}

}  // namespace scanwerk::win32
