// The window services drawn on a canvas. A front end derives from CanvasWindow, supplies the
// window management (open, title, size, position, close, caption flash, events) and shows the
// canvas; every drawing operation is done here, by the rules of canvas/canvas.h.
//
// Contract for a front end:
// - on_changed() is called after every drawing operation that may have changed pixels or the
//   printed text, on the calling (logic) thread. One graph step makes some ten thousand calls,
//   so keep it cheap: mark the picture as changed and show canvas() later (at the next event
//   poll, or from a timer), rather than copying the whole canvas each time.
// - set_client_size() should call resize_canvas() with the new client size.
// - open_standard_window() is called by print_text when no window is open: open the standard
//   window and return its client size; the canvas is then resized to it, white, with the font
//   and the opaque background of a fresh window. It is called with the canvas lock held.
// - canvas_lock(): a front end whose canvas is read by another thread (to copy it to the
//   screen) returns the mutex that guards it; every drawing operation and resize_canvas() hold
//   it while they change the canvas.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "canvas/canvas.h"
#include "platform/progress_window.h"
#include "platform/services.h"

namespace scanwerk {

struct Point {
  int x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

class CanvasWindow : public WindowService {
 public:
  // By default the progress window's client size.
  explicit CanvasWindow(int width = kProgressWidth, int height = kProgressHeight);

  void clear_white() override;
  void clear(int palette_entry) override;
  void select_font() override;
  void set_transparent(bool transparent) override;
  void set_colour(Rgb colour) override;
  Rgb nearest_colour(Rgb colour) override;
  void rectangle(int x1, int y1, int x2, int y2) override;
  void filled_rectangle(int x1, int y1, int x2, int y2) override;
  void line(int x1, int y1, int x2, int y2) override;
  void line_to(int x, int y) override;
  void point(int x, int y) override;
  void flood_fill(int x, int y, Rgb boundary) override;
  void text_at(int x, int y, const std::string& text) override;
  void print_text(const std::string& text) override;

  // Left to the front end: open_window, window_open, set_title, set_client_size, outer_rect,
  // move_window, close_window, flash_caption, next_event, and this one.
  virtual Size open_standard_window() = 0;

  Canvas& canvas() { return canvas_; }
  const Canvas& canvas() const { return canvas_; }
  // The font of text_at and print_text; null restores the built-in font.
  void set_font(std::unique_ptr<Font> font);
  const Font& font() const { return *font_; }
  // New client size: the canvas is repainted in the remembered clear colour. Holds the canvas
  // lock.
  void resize_canvas(int width, int height);
  // What print_text wrote since the last clear (CR LF kept as given); at most its last 64 KiB.
  const std::string& printed_since_clear() const { return printed_; }

  Point text_position() const { return text_position_; }
  Point last_point() const { return last_point_; }
  Rgb colour() const { return colour_; }
  Rgb clear_colour() const { return clear_colour_; }
  bool transparent() const { return transparent_; }

 protected:
  virtual void on_changed() {}
  // The mutex that guards the canvas, or null where only the calling thread touches it.
  virtual std::mutex* canvas_lock() { return nullptr; }

 private:
  // The canvas lock, held until the returned value goes; nothing where there is none.
  std::unique_lock<std::mutex> hold_canvas();
  void clear_to(Rgb colour);
  // Draws `text` at (x, y): the box first in opaque mode, then the glyphs.
  void draw_text(int x, int y, std::string_view text);
  // Moves the text position to the start of the next text line, scrolling at the bottom.
  void new_text_line();
  // Prints the part after the last CR, continued on the next text line where it would pass the
  // right edge.
  void print_wrapped(std::string_view text);

  Canvas canvas_;
  std::unique_ptr<Font> font_;
  Rgb colour_{0, 0, 0};
  Rgb clear_colour_{255, 255, 255};
  Rgb background_{255, 255, 255};
  bool transparent_ = false;
  Point text_position_;
  Point last_point_;
  std::string printed_;
};

}  // namespace scanwerk
