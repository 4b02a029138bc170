// The throughput curve read back from the canvas as text.
#include "platform/terminal/curve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scanwerk::terminal {
namespace {

// The eighth block for 1 to 8, a blank for 0.
std::string block(int eighths) {
  static const char* const kBlocks[] = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
  return kBlocks[eighths];
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The picture the graph step leaves: grey, the curve through `points` in blue, the closing
// line down past the bottom, the fill in cyan, and the average line across the whole width.
Canvas graph_picture(const std::vector<std::pair<int, int>>& points, int average_y) {
  Canvas canvas(400, 156, kLightGrey);
  for (std::size_t i = 1; i < points.size(); ++i) {
    canvas.draw_line(points[i - 1].first, points[i - 1].second, points[i].first, points[i].second,
                     kBlue);
  }
  canvas.set_pixel(points.back().first, points.back().second, kBlue);
  canvas.draw_line(points.back().first, points.back().second, points.back().first, 156, kBlue);
  canvas.flood_fill(0, 155, kBlue, kCyan);
  canvas.draw_line(0, average_y, 400, average_y, kBlue);
  return canvas;
}

TEST(CurveRows, FollowTheFilledAreaOfTheCanvas) {
  struct Row {
    const char* name;
    Canvas canvas;
    std::vector<std::string> lines;  // 40 columns, 4 rows
  };
  const Row rows[] = {
      {"the highest rate all the way fills every row", graph_picture({{0, 76}, {400, 76}}, 120),
       std::vector<std::string>(4, repeat(block(8), 40))},
      // Half the bytes read at the lowest rate: the bottom row's first eighth up to the closing
      // line at x = 200 (column 20); the average line above the curve and right of it counts
      // for nothing.
      {"lowest rate, half way",
       graph_picture({{0, 154}, {200, 154}}, 100),
       {repeat(" ", 40), repeat(" ", 40), repeat(" ", 40), repeat(block(1), 21) + repeat(" ", 19)}},
      // Halfway up the band: 40 of its 80 pixels, two rows full.
      {"middle rate, whole width",
       graph_picture({{0, 116}, {399, 116}}, 140),
       {repeat(" ", 40), repeat(" ", 40), repeat(block(8), 40), repeat(block(8), 40)}},
      {"nothing read yet: no curve", Canvas(400, 156, kLightGrey),
       std::vector<std::string>(4, repeat(" ", 40))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(curve_rows(row.canvas, 40, 4), row.lines);
  }
}

TEST(CurveRows, RisingRatesRiseAcrossTheColumns) {
  const Canvas canvas = graph_picture({{0, 154}, {399, 76}}, 115);
  const std::vector<std::string> lines = curve_rows(canvas, 8, 4);
  ASSERT_EQ(lines.size(), 4u);
  // Column heights in eighths, read back from the characters.
  std::vector<int> heights(8, 0);
  for (int row = 0; row < 4; ++row) {
    std::size_t offset = 0;
    for (int column = 0; column < 8; ++column) {
      const std::string& line = lines[static_cast<std::size_t>(row)];
      const std::size_t length = line[offset] == ' ' ? 1 : 3;
      const std::string character = line.substr(offset, length);
      offset += length;
      for (int eighths = 1; eighths <= 8; ++eighths) {
        if (character == block(eighths)) heights[static_cast<std::size_t>(column)] += eighths;
      }
    }
  }
  for (int column = 1; column < 8; ++column) {
    SCOPED_TRACE(column);
    EXPECT_GT(heights[static_cast<std::size_t>(column)],
              heights[static_cast<std::size_t>(column - 1)]);
  }
  EXPECT_EQ(heights.back(), 32);  // the last column reaches the top of the band
}

TEST(CurveRows, ASmallCanvasGivesBlankLines) {
  // The standard window can be any size; there is no curve to read then.
  const Canvas canvas(100, 50, kCyan);
  EXPECT_EQ(curve_rows(canvas, 5, 2), std::vector<std::string>(2, "     "));
  EXPECT_TRUE(curve_rows(canvas, 0, 0).empty());
}

}  // namespace
}  // namespace scanwerk::terminal
