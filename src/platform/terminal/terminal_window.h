// The progress window on a terminal: what the window prints becomes lines, the graph step's
// picture the status text and the throughput curve in text characters.
#pragma once

#include <string>

#include "canvas/canvas_window.h"
#include "platform/progress_window.h"
#include "platform/terminal/console.h"

namespace scanwerk::terminal {

class TerminalWindow : public CanvasWindow {
 public:
  explicit TerminalWindow(Console& console) : console_(console) {}

  void open_window(int left, int top, int outer_width, int outer_height) override;
  bool window_open() const override { return open_; }
  void set_title(const std::string& title) override;
  void set_client_size(int width, int height) override;
  Rect outer_rect() override { return rect_; }
  void move_window(int left, int top) override;
  void close_window() override;
  void flash_caption() override {}
  WindowEvent next_event() override;
  Size open_standard_window() override;

  void clear_white() override;
  void clear(int palette_entry) override;
  void print_text(const std::string& text) override;

  const std::string& title() const { return title_; }

 private:
  Console& console_;
  bool open_ = false;
  Rect rect_;
  std::string title_;
};

}  // namespace scanwerk::terminal
