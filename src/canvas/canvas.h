// The pixel surface every front end shows, its 16-colour palette and the built-in font.
//
// Drawing rules (the window services draw through them):
// - Coordinates are pixels, origin top left, y downward. Everything outside the surface is
//   clipped; no coordinate, however far out, makes a drawing call fail or run long.
// - Rectangles, filled or outlined, cover both corners, in any corner order.
// - A line covers its start point and every pixel up to its end point, the end point excluded
//   (so a line from a point to itself covers nothing). The pixels are the midpoint (Bresenham)
//   ones of the whole line, also where only a part of it lies on the surface; consecutive pixels
//   touch at least diagonally.
// - A flood fill paints every pixel 4-connected to the start that does not have the boundary
//   colour; nothing when the start pixel has it or lies outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/services.h"
// Fonts take their characters by next_code_point.
#include "text/utf8.h"

namespace scanwerk {

class Canvas {
 public:
  Canvas(int width, int height, Rgb fill = kWhite);

  int width() const { return width_; }
  int height() const { return height_; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  // The pixel at (x, y); black outside the surface.
  Rgb pixel(int x, int y) const;
  // Row-major, width() x height() entries. A scroll only moves where the picture's first row
  // lies in memory; this call puts the rows back in order first, so a front end whose canvas
  // is read by another thread calls it under its canvas lock, as every reading.
  const std::vector<Rgb>& pixels() const;
  // New size (negative counts as 0), every pixel `fill`.
  void resize(int width, int height, Rgb fill);

  void fill(Rgb colour);
  void set_pixel(int x, int y, Rgb colour);
  void fill_rect(int x1, int y1, int x2, int y2, Rgb colour);
  void outline_rect(int x1, int y1, int x2, int y2, Rgb colour);
  void draw_line(int x1, int y1, int x2, int y2, Rgb colour);
  // Iterative, with an explicit stack of row spans.
  void flood_fill(int x, int y, Rgb boundary, Rgb colour);
  // Moves the content up by `rows` pixels and paints the freed strip at the bottom in `fill`.
  void scroll_up(int rows, Rgb fill);

 private:
  // Index of pixel (x, y), inside the surface.
  std::size_t at(int x, int y) const {
    int row = y + top_;
    if (row >= height_) row -= height_;
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }

  int width_ = 0;
  int height_ = 0;
  // The rows, starting with the picture's row 0 at row top_ of the memory and wrapping around.
  mutable std::vector<Rgb> pixels_;
  mutable int top_ = 0;
  // Marks of the flood fill, kept so that a fill allocates nothing once the size is set.
  std::vector<std::uint8_t> marks_;
};

// The window's 16-colour table: the system palette's static colours 0 to 7 and 12 to 19.
// 0 black, 1 dark red, 2 dark green, 3 dark yellow, 4 dark blue, 5 dark magenta, 6 dark cyan,
// 7 light grey (192,192,192), 8 grey, 9 red, 10 green, 11 yellow, 12 blue, 13 magenta, 14 cyan,
// 15 white. An entry outside 0 to 15 counts as 0.
inline constexpr int kPaletteEntries = 16;
Rgb palette_colour(int entry);
// The palette colour nearest to `colour` (smallest squared distance, lower entry on a tie).
Rgb nearest_palette_colour(Rgb colour);
int nearest_palette_entry(Rgb colour);

// A text font over UTF-8 texts. Bytes that are not valid UTF-8 and characters the font lacks
// are drawn as a replacement glyph of their own width.
class Font {
 public:
  virtual ~Font() = default;
  // Height of one text line (font height plus external leading).
  virtual int line_height() const = 0;
  virtual int text_width(std::string_view utf8) const = 0;
  // Draws the glyphs only, with the text's top left corner at (x, y); clipped.
  virtual void draw(Canvas& canvas, int x, int y, std::string_view utf8, Rgb colour) const = 0;
};

// A small proportional bitmap font with a 13-pixel line height: ASCII and Latin-1 (German
// umlauts and sharp s included).
std::unique_ptr<Font> make_builtin_font();

}  // namespace scanwerk
