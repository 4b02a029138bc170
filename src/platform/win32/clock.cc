// The clock on Win32: the 64-bit millisecond count since the system started, and the local
// date and time.
#include <windows.h>

#include <cstdio>

#include "platform/win32/win32_services.h"

namespace scanwerk {

namespace {

class Win32Clock final : public ClockService {
 public:
  std::int64_t timer_ms() override { return static_cast<std::int64_t>(GetTickCount64()); }

  std::string date_text() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[16];
    std::snprintf(text, sizeof text, "%02u.%02u.%04u", now.wDay, now.wMonth, now.wYear);
    return text;
  }

  std::string time_text() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", now.wHour, now.wMinute, now.wSecond);
    return text;
  }
};

}  // namespace

std::unique_ptr<ClockService> make_win32_clock() {
  return std::make_unique<Win32Clock>();
}

}  // namespace scanwerk
