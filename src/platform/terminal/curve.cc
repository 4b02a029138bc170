// The throughput curve as text.
#include "platform/terminal/curve.h"

#include <algorithm>
#include <cstdint>

#include "text/utf8.h"

namespace scanwerk::terminal {

namespace {

// The graph draws its curve in blue and fills below it in cyan.
constexpr Rgb kCurveColour = kBlue;
constexpr Rgb kFillColour = kCyan;
constexpr int kBandPixels = kCurveBottom - kCurveTop + 1;

// Pixels of the unbroken run of curve and fill colours from the bottom row upward.
int column_height(const Canvas& canvas, int x) {
  int height = 0;
  for (int y = kCurveBottom; y >= kCurveTop; --y) {
    const Rgb pixel = canvas.pixel(x, y);
    if (pixel != kCurveColour && pixel != kFillColour) break;
    ++height;
  }
  return height;
}

// U+2581 LOWER ONE EIGHTH BLOCK .. U+2588 FULL BLOCK for 1 to 8 eighths.
std::string eighth_block(int eighths) {
  if (eighths <= 0) return " ";
  std::string out;
  append_utf8(out, static_cast<std::uint32_t>(0x2580 + std::min(eighths, 8)));
  return out;
}

}  // namespace

std::vector<std::string> curve_rows(const Canvas& canvas, int columns, int rows) {
  columns = std::max(columns, 0);
  rows = std::max(rows, 0);
  const int levels = rows * 8;
  std::vector<int> level(static_cast<std::size_t>(columns), 0);
  const int width = canvas.width();
  if (canvas.height() > kCurveBottom && width > 0) {
    for (int column = 0; column < columns; ++column) {
      const int first = static_cast<int>(static_cast<long long>(column) * width / columns);
      const int last = std::max(
          first, static_cast<int>(static_cast<long long>(column + 1) * width / columns) - 1);
      int height = 0;
      for (int x = first; x <= last; ++x) height = std::max(height, column_height(canvas, x));
      // Any curve at all shows as at least one eighth.
      level[static_cast<std::size_t>(column)] = (height * levels + kBandPixels - 1) / kBandPixels;
    }
  }
  std::vector<std::string> lines(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    const int below = (rows - 1 - row) * 8;
    std::string& line = lines[static_cast<std::size_t>(row)];
    for (int column = 0; column < columns; ++column) {
      line += eighth_block(level[static_cast<std::size_t>(column)] - below);
    }
  }
  return lines;
}

}  // namespace scanwerk::terminal
