// Waiting for a state that another process or thread brings about (a window the X server shows,
// a file a child writes), with a bound.
#pragma once

#include <chrono>
#include <thread>

namespace scanwerk::testing {

// Polls `done` every 10 ms until it holds (true) or `limit` has passed (false).
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace scanwerk::testing
