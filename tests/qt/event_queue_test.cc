// The window's event queue between the GUI thread and the program's thread.
#include "canvas/event_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace scanwerk {
namespace {

TEST(EventQueueTest, KeepsOrderCoalescesMouseMovesAndForgetsOnDiscard) {
  EventQueue queue;
  EXPECT_EQ(queue.take(), WindowEvent::kNone);

  // A burst of mouse moves is one pending event, so a key behind it is seen one step later,
  // not hundreds.
  for (int i = 0; i < 500; ++i) queue.push(WindowEvent::kOther, true);
  queue.push(WindowEvent::kKeyPress);
  queue.push(WindowEvent::kOther, true);
  queue.push(WindowEvent::kCloseRequest);
  const std::vector<WindowEvent> expected = {WindowEvent::kOther, WindowEvent::kKeyPress,
                                             WindowEvent::kOther, WindowEvent::kCloseRequest,
                                             WindowEvent::kNone};
  for (WindowEvent event : expected) EXPECT_EQ(queue.take(), event);

  queue.push(WindowEvent::kKeyPress);
  queue.discard();
  EXPECT_EQ(queue.take(), WindowEvent::kNone);
}

TEST(EventQueueTest, StaysBoundedWhenNobodyTakesEvents) {
  EventQueue queue;
  for (std::size_t i = 0; i < 3 * EventQueue::kLimit; ++i) queue.push(WindowEvent::kOther);
  std::size_t taken = 0;
  while (queue.take() != WindowEvent::kNone) ++taken;
  EXPECT_EQ(taken, EventQueue::kLimit);
}

TEST(EventQueueTest, EventsPushedOnOneThreadAreTakenOnAnotherWithoutLoss) {
  EventQueue queue;
  constexpr int kKeys = 200;
  std::thread gui([&] {
    for (int i = 0; i < kKeys; ++i) queue.push(WindowEvent::kKeyPress);
  });
  int keys = 0;
  while (keys < kKeys) {
    if (queue.take() == WindowEvent::kKeyPress) ++keys;
  }
  gui.join();
  EXPECT_EQ(queue.take(), WindowEvent::kNone);
}

}  // namespace
}  // namespace scanwerk
