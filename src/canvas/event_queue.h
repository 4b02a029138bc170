// The window's events, handed from a front end's GUI thread to the logic thread, which takes
// them one per next_event().
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

#include "platform/services.h"

namespace scanwerk {

class EventQueue {
 public:
  // Mouse moves are kept as one pending event at most, as desktops coalesce them; beyond
  // kLimit pending events further ones are dropped (nobody takes events during the counting
  // pass).
  static constexpr std::size_t kLimit = 1024;
  void push(WindowEvent event, bool mouse_move = false);
  // The oldest pending event, or kNone.
  WindowEvent take();
  // Forgets the pending events: a modal box takes what was meant for the window.
  void discard();

 private:
  struct Entry {
    WindowEvent event;
    bool mouse_move;
  };
  std::mutex mutex_;
  std::deque<Entry> entries_;
};

}  // namespace scanwerk
