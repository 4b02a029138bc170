// A CanvasWindow whose window management lives in memory: a queue of events, counters of the
// calls a front end would serve, and a hook that runs on every event poll.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "canvas/canvas_window.h"

namespace scanwerk::testing {

class TestCanvasWindow : public CanvasWindow {
 public:
  using CanvasWindow::CanvasWindow;

  bool open = true;
  std::deque<WindowEvent> events;  // handed out one per next_event(); kNone once empty
  std::function<void()> on_poll;   // runs at every next_event(), before the event is taken
  Size standard_size{200, 100};    // client size of the standard window
  int standard_opens = 0;
  int flashes = 0;
  int polls = 0;
  int changes = 0;
  std::string title;

  void open_window(int, int, int, int) override { open = true; }
  bool window_open() const override { return open; }
  void set_title(const std::string& text) override { title = text; }
  void set_client_size(int width, int height) override { resize_canvas(width, height); }
  Rect outer_rect() override { return Rect{0, 0, canvas().width(), canvas().height()}; }
  void move_window(int, int) override {}
  void close_window() override { open = false; }
  void flash_caption() override {
    if (open) ++flashes;
  }
  WindowEvent next_event() override {
    ++polls;
    if (on_poll) on_poll();
    if (events.empty()) return WindowEvent::kNone;
    const WindowEvent event = events.front();
    events.pop_front();
    return event;
  }
  Size open_standard_window() override {
    open = true;
    ++standard_opens;
    return standard_size;
  }

 protected:
  void on_changed() override { ++changes; }
};

}  // namespace scanwerk::testing
