/*
 * Buffers window events in arrival order behind one mutex; taking never waits, but answers kNone
 * when nothing is pending.
 */
#include "canvas/event_queue.h"

namespace scanwerk {

void EventQueue::push(WindowEvent event, bool mouse_move) {
  std::lock_guard lock(mutex_);
  // Only the newest entry is compared, so a move after a key press keeps its place in the order.
  if (mouse_move && !entries_.empty() && entries_.back().mouse_move) return;
  if (entries_.size() >= kLimit) return;
  entries_.push_back(Entry{event, mouse_move});
}

WindowEvent EventQueue::take() {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return WindowEvent::kNone;
  const WindowEvent event = entries_.front().event;
  entries_.pop_front();
  return event;
}

void EventQueue::discard() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace scanwerk
