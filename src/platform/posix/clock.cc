// The clock service: a monotonic millisecond timer and the local date and time.
#include <time.h>

#include <cstdio>

#include "platform/posix/posix_services.h"

namespace scanwerk {

namespace {

class PosixClock final : public ClockService {
 public:
  std::int64_t timer_ms() override {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole milliseconds, the rest cut off: 12 s and 345,678,901 ns give 12,345.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  }

  std::string date_text() override {
    tm local = now_local();
    char text[32];
    // tm_mon counts from 0 and tm_year from 1900, so 4 and 124 print as 05 and 2024.
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900);
    return text;
  }

  std::string time_text() override {
    tm local = now_local();
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
  }

 private:
  static tm now_local() {
    time_t now = time(nullptr);
    // Zeroed first, so that a failed conversion still leaves defined fields to print; localtime_r
    // fills this caller's own struct, not a buffer shared between threads.
    tm local{};
    localtime_r(&now, &local);
    return local;
  }
};

}  // namespace

std::unique_ptr<ClockService> make_posix_clock() {
  return std::make_unique<PosixClock>();
}

}  // namespace scanwerk
