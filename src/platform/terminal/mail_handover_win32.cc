// The mail's hand-over on Windows: the system's own opener for mailto: URLs.
// windows.h first: shellapi.h builds on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/terminal/mail_handover.h"
#include "platform/win32/wide.h"

namespace scanwerk::terminal {

// A desktop the user sees: the process's window station is the interactive one (not a service's,
// not a scheduled task's without a logged-on user).
bool desktop_reachable() {
  USEROBJECTFLAGS flags{};
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) return false;
  if (!GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

bool open_with_desktop(const std::string& url) {
  const std::wstring wide = win32::to_wide(url);
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace scanwerk::terminal
