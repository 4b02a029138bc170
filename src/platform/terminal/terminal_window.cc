#include "platform/terminal/terminal_window.h"

#include <algorithm>
#include <utility>

#include "platform/terminal/curve.h"
#include "platform/terminal/interrupt.h"
#include "text/cut.h"

namespace scanwerk::terminal {

namespace {

// Rows of the curve under the status text.
constexpr int kCurveRows = 4;
// The widest curve, in characters.
constexpr int kCurveMaxColumns = 100;

}  // namespace

void TerminalWindow::open_window(int left, int top, int outer_width, int outer_height) {
  open_ = true;
  rect_ = Rect{left, top, outer_width, outer_height};
}

void TerminalWindow::set_title(const std::string& title) {
  std::string shown = first_characters(title, kTitleCharacters);
  if (shown == title_) return;
  title_ = std::move(shown);
  console_.flush();
  console_.say(title_ + "\n");
}

void TerminalWindow::set_client_size(int width, int height) {
  resize_canvas(width, height);
  rect_.width = width;
  rect_.height = height;
}

void TerminalWindow::move_window(int left, int top) {
  rect_.left = left;
  rect_.top = top;
}

void TerminalWindow::close_window() {
  console_.flush();
  open_ = false;
}

Size TerminalWindow::open_standard_window() {
  console_.flush();
  open_ = true;
  rect_ = Rect{0, 0, 640, 480};
  return Size{rect_.width, rect_.height};
}

void TerminalWindow::clear_white() {
  console_.flush();
  CanvasWindow::clear_white();
}

void TerminalWindow::clear(int palette_entry) {
  console_.flush();
  CanvasWindow::clear(palette_entry);
}

void TerminalWindow::print_text(const std::string& text) {
  CanvasWindow::print_text(text);
  // An unattended run takes no key: its progress lines leave the abort hint out. The graph
  // step prints the hint on its own.
  if (!console_.attended() && text == kAbortHint) return;
  // The graph step prints with a transparent background; its text waits for the picture. Text
  // printed otherwise (the counting pass's lines, the error log) is shown as it comes.
  console_.printed(text, !transparent());
}

WindowEvent TerminalWindow::next_event() {
  if (!console_.attended()) {
    console_.graph_step({});
    return take_interrupt() ? WindowEvent::kKeyPress : WindowEvent::kNone;
  }
  const int columns = std::clamp(console_.columns() - 1, 10, kCurveMaxColumns);
  console_.graph_step(curve_rows(canvas(), columns, kCurveRows));
  return console_.key_pressed() ? WindowEvent::kKeyPress : WindowEvent::kNone;
}

}  // namespace scanwerk::terminal
