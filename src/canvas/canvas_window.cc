// The window services drawn on a canvas.
#include "canvas/canvas_window.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "text/line_ends.h"

namespace scanwerk {

// The canvas starts white, in the same colour as the initial clear_colour_, and a font is present
// from the start, so drawing works before a window is opened.
CanvasWindow::CanvasWindow(int width, int height)
    : canvas_(width, height, kWhite), font_(make_builtin_font()) {}

// The mutex is not recursive, so a method that holds this lock must not call another one that
// takes it. draw_text, new_text_line and print_wrapped therefore take no lock and rely on their
// caller. on_changed() runs while the lock is still held.
std::unique_lock<std::mutex> CanvasWindow::hold_canvas() {
  std::mutex* mutex = canvas_lock();
  return mutex != nullptr ? std::unique_lock(*mutex) : std::unique_lock<std::mutex>();
}

// A clear also restarts text output at the top left and forgets the printed text. last_point_
// stays, so a line_to after a clear still continues from the old point.
void CanvasWindow::clear_to(Rgb colour) {
  const auto held = hold_canvas();
  canvas_.fill(colour);
  clear_colour_ = colour;
  text_position_ = Point{};
  printed_.clear();
  on_changed();
}

void CanvasWindow::clear_white() {
  clear_to(kWhite);
}

void CanvasWindow::clear(int palette_entry) {
  clear_to(palette_colour(palette_entry));
}

// The built-in font is the window's proportional font; one set by the front end stays.
void CanvasWindow::select_font() {}

void CanvasWindow::set_transparent(bool transparent) {
  transparent_ = transparent;
}

void CanvasWindow::set_colour(Rgb colour) {
  colour_ = colour;
}

Rgb CanvasWindow::nearest_colour(Rgb colour) {
  return nearest_palette_colour(colour);
}

void CanvasWindow::rectangle(int x1, int y1, int x2, int y2) {
  const auto held = hold_canvas();
  canvas_.outline_rect(x1, y1, x2, y2, colour_);
  on_changed();
}

void CanvasWindow::filled_rectangle(int x1, int y1, int x2, int y2) {
  const auto held = hold_canvas();
  canvas_.fill_rect(x1, y1, x2, y2, colour_);
  on_changed();
}

void CanvasWindow::line(int x1, int y1, int x2, int y2) {
  const auto held = hold_canvas();
  canvas_.draw_line(x1, y1, x2, y2, colour_);
  // The end point becomes the start of the next line_to. Rectangles, fills and text leave it
  // alone.
  last_point_ = Point{x2, y2};
  on_changed();
}

void CanvasWindow::line_to(int x, int y) {
  const auto held = hold_canvas();
  canvas_.draw_line(last_point_.x, last_point_.y, x, y, colour_);
  last_point_ = Point{x, y};
  on_changed();
}

void CanvasWindow::point(int x, int y) {
  const auto held = hold_canvas();
  canvas_.set_pixel(x, y, colour_);
  last_point_ = Point{x, y};
  on_changed();
}

void CanvasWindow::flood_fill(int x, int y, Rgb boundary) {
  const auto held = hold_canvas();
  canvas_.flood_fill(x, y, boundary, colour_);
  on_changed();
}

void CanvasWindow::set_font(std::unique_ptr<Font> font) {
  // font_ is never left null, which is why the text methods use it without a check.
  font_ = font ? std::move(font) : make_builtin_font();
}

void CanvasWindow::resize_canvas(int width, int height) {
  const auto held = hold_canvas();
  canvas_.resize(width, height, clear_colour_);
  on_changed();
}

void CanvasWindow::draw_text(int x, int y, std::string_view text) {
  if (text.empty()) return;
  if (!transparent_) {
    // The box's far corner, kept in the int range for a text placed near its end.
    const auto far = [](int from, int extent) {
      return static_cast<int>(std::min<std::int64_t>(std::int64_t{from} + extent - 1, INT_MAX));
    };
    // The far corner is the last pixel inside the box: a text 6 pixels wide at x = 10 covers
    // columns 10 to 15. The box takes background_, not the clear colour, so opaque text on a grey
    // window stands on white.
    canvas_.fill_rect(x, y, far(x, font_->text_width(text)), far(y, font_->line_height()),
                      background_);
  }
  font_->draw(canvas_, x, y, text, colour_);
}

// Placed text neither moves text_position_ nor enters printed_.
void CanvasWindow::text_at(int x, int y, const std::string& text) {
  if (text.empty()) return;
  const auto held = hold_canvas();
  draw_text(x, y, text);
  on_changed();
}

void CanvasWindow::new_text_line() {
  // At least 1, because the height is a divisor below.
  const int line_height = std::max(1, font_->line_height());
  text_position_.x = 0;
  text_position_.y += line_height;
  // Top of the last line that fits whole. With a height of 200 and lines of 13 it is (15 - 1) * 13
  // = 182; a step to 195 scrolls by 13 and returns to 182.
  const int last_line_top = (canvas_.height() / line_height - 1) * line_height;
  if (text_position_.y > last_line_top) {
    canvas_.scroll_up(line_height, clear_colour_);
    text_position_.y -= line_height;
  }
}

void CanvasWindow::print_wrapped(std::string_view text) {
  std::size_t run_start = 0;  // first byte of the part not yet drawn
  int run_width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t char_start = i;
    next_code_point(text, i);
    const int width = font_->text_width(text.substr(char_start, i - char_start));
    // A character wider than the canvas is still drawn at the start of a line; without this test
    // it would be preceded by an empty line.
    const bool line_has_text = text_position_.x > 0 || run_width > 0;
    if (line_has_text && text_position_.x + run_width + width > canvas_.width()) {
      draw_text(text_position_.x, text_position_.y, text.substr(run_start, char_start - run_start));
      new_text_line();
      run_start = char_start;
      run_width = 0;
    }
    run_width += width;
  }
  draw_text(text_position_.x, text_position_.y, text.substr(run_start));
  // The next print continues right behind this text.
  text_position_.x += run_width;
}

void CanvasWindow::print_text(const std::string& text) {
  // Held while the standard window opens too: the GUI thread never waits for the canvas.
  const auto held = hold_canvas();
  if (!window_open()) {
    const Size size = open_standard_window();
    font_ = make_builtin_font();
    transparent_ = false;
    clear_colour_ = kWhite;
    // Resized directly, since resize_canvas would take the lock a second time.
    canvas_.resize(size.width, size.height, kWhite);
    text_position_ = Point{};
    printed_.clear();
  }
  printed_ += text;
  // The printed text keeps its last lines only, so that a long counting pass with its "scanne"
  // lines costs no more memory than a short one.
  constexpr std::size_t kPrintedKeepBytes = std::size_t{64} * 1024;
  if (printed_.size() > kPrintedKeepBytes) {
    // Cutting to half the limit or less, at a line start if one follows, means the next cut comes
    // only after at least another 32 KiB.
    std::size_t cut = printed_.size() - kPrintedKeepBytes / 2;
    const std::size_t line_end = printed_.find('\n', cut);
    if (line_end != std::string::npos) cut = line_end + 1;
    printed_.erase(0, cut);
  }
  // LF alone does nothing; CR ends a text line.
  const std::string rest = without_lf(text);
  std::string_view view = rest;
  for (std::size_t cr = view.find('\r'); cr != std::string_view::npos; cr = view.find('\r')) {
    // A part that ends in CR is drawn as one piece, without wrapping; only the remainder after the
    // last CR goes through print_wrapped.
    draw_text(text_position_.x, text_position_.y, view.substr(0, cr));
    new_text_line();
    view.remove_prefix(cr + 1);
  }
  print_wrapped(view);
  on_changed();
}

}  // namespace scanwerk
