// The drawing rules of the canvas: lines, rectangles, flood fill, clipping, palette, UTF-8.
#include "canvas/canvas.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "support/pixels.h"

namespace scanwerk {
namespace {

using testing::Pixels;
using testing::pixels_of;

// A line paints as many pixels as its longer axis has steps, and the end pixel is left out so that
// joined lines don't paint the joint twice. In the shallow case y rises by half a pixel per
// column: 0.5 at x=1 becomes 1, and 1.5 at x=3 becomes 2.
TEST(CanvasLine, CoversStartAndEveryPixelBeforeTheEnd) {
  const struct {
    const char* name;
    int x1, y1, x2, y2;
    Pixels expected;
  } kCases[] = {
      {"horizontal", 1, 2, 4, 2, {{1, 2}, {2, 2}, {3, 2}}},
      {"horizontal backwards", 4, 2, 1, 2, {{4, 2}, {3, 2}, {2, 2}}},
      {"vertical", 2, 0, 2, 3, {{2, 0}, {2, 1}, {2, 2}}},
      {"vertical upwards", 2, 3, 2, 0, {{2, 3}, {2, 2}, {2, 1}}},
      {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
      {"anti-diagonal", 3, 0, 0, 3, {{3, 0}, {2, 1}, {1, 2}}},
      // Half steps round away from the start point.
      {"shallow", 0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
      {"steep", 0, 0, 2, 4, {{0, 0}, {1, 1}, {1, 2}, {2, 3}}},
      {"one pixel long", 2, 2, 3, 2, {{2, 2}}},
      // From a point to itself: the end point is excluded, and it is the start point.
      {"to itself", 2, 2, 2, 2, {}},
  };
  // The highest coordinate in the table is 4, so a 6x6 canvas clips nothing and an absent pixel is
  // due to the line rule alone.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(6, 6);
    canvas.draw_line(c.x1, c.y1, c.x2, c.y2, kBlack);
    EXPECT_EQ(pixels_of(canvas, kBlack), c.expected);
  }
}

// Consecutive pixels of a line touch at least diagonally: the line has no gaps.
TEST(CanvasLine, HasNoGaps) {
  const struct {
    int x1, y1, x2, y2;
  } kCases[] = {{0, 0, 39, 7}, {0, 39, 7, 0}, {5, 0, 9, 39}, {39, 39, 0, 13}, {0, 20, 39, 21}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2);
    Canvas canvas(40, 40);
    canvas.draw_line(c.x1, c.y1, c.x2, c.y2, kBlack);
    const Pixels drawn = pixels_of(canvas, kBlack);
    // With the end excluded, the pixel count equals the longer distance: (0,0) to (39,7) gives 39
    // pixels, and so does the steep (0,39) to (7,0).
    const int steps = std::max(std::abs(c.x2 - c.x1), std::abs(c.y2 - c.y1));
    EXPECT_EQ(static_cast<int>(drawn.size()), steps);
    for (const auto& [x, y] : drawn) {
      if (x == c.x1 && y == c.y1) continue;
      bool touches = false;
      for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
          // The offset (0,0) has to be skipped, because a pixel would otherwise count as its own
          // neighbour and the check could not fail.
          if ((dx != 0 || dy != 0) && drawn.count({x + dx, y + dy})) touches = true;
        }
      }
      EXPECT_TRUE(touches) << x << "," << y;
    }
  }
}

// A line that lies partly outside covers, on the canvas, exactly the pixels that the same line
// covers on a canvas large enough to hold all of it.
TEST(CanvasLine, ClippingKeepsThePixelsOfTheWholeLine) {
  const struct {
    int x1, y1, x2, y2;
  } kCases[] = {
      {-300, -50, 500, 200}, {500, 200, -300, -50}, {-20, 59, 130, -11},
      {37, -250, 41, 400},   {-250, 30, 350, 31},   {99, 59, 99, 600},
  };
  // The shift moves all cases inside the 1000x1000 canvas: x from -300..500 to 100..900, and y
  // from -250..600 to 50..900. Both ends move by the same amount, so the slope and its rounding
  // stay the same.
  constexpr int kShiftX = 400, kShiftY = 300;
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2);
    Canvas small(100, 60);
    small.draw_line(c.x1, c.y1, c.x2, c.y2, kBlack);
    Canvas whole(1000, 1000);
    whole.draw_line(c.x1 + kShiftX, c.y1 + kShiftY, c.x2 + kShiftX, c.y2 + kShiftY, kBlack);
    for (int y = 0; y < small.height(); ++y) {
      for (int x = 0; x < small.width(); ++x) {
        // ASSERT leaves the test at the first wrong pixel; EXPECT could report up to 6000 of them
        // for a single line.
        ASSERT_EQ(small.pixel(x, y), whole.pixel(x + kShiftX, y + kShiftY)) << x << "," << y;
      }
    }
  }
}

TEST(CanvasLine, ExtremeCoordinatesAreClipped) {
  Canvas canvas(10, 10);
  // The distance between these ends is 2^32 - 1, which does not fit in a 32-bit int, so line
  // arithmetic must be wider than int to get this diagonal right. Walking the line pixel by pixel
  // from its start would take billions of steps.
  canvas.draw_line(INT_MIN, INT_MIN, INT_MAX, INT_MAX, kBlack);  // slope 1 through the origin
  Pixels diagonal;
  for (int i = 0; i < 10; ++i) diagonal.insert({i, i});
  EXPECT_EQ(pixels_of(canvas, kBlack), diagonal);

  Canvas row(10, 10);
  row.draw_line(INT_MIN, 4, INT_MAX, 4, kBlue);
  // This one lies in column INT_MAX, far right of the canvas, and the next in column -5, just left
  // of it. Neither may leave red behind.
  row.draw_line(INT_MAX, INT_MIN, INT_MAX, INT_MAX, kRed);  // wholly outside
  row.draw_line(-5, INT_MIN, -5, INT_MAX, kRed);
  EXPECT_EQ(pixels_of(row, kBlue).size(), 10u);
  EXPECT_TRUE(pixels_of(row, kRed).empty());
}

TEST(CanvasRectangle, CoversBothCornersInAnyOrder) {
  // The four orders name one rectangle, x 1 to 4 and y 1 to 3, by either pair of opposite corners
  // and from either end. Unlike a line, a rectangle includes both given corners.
  const struct {
    int x1, y1, x2, y2;
  } kOrders[] = {{1, 1, 4, 3}, {4, 3, 1, 1}, {4, 1, 1, 3}, {1, 3, 4, 1}};
  for (const auto& c : kOrders) {
    SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2);
    Canvas filled(6, 5);
    filled.fill_rect(c.x1, c.y1, c.x2, c.y2, kCyan);
    Pixels inside;
    for (int y = 1; y <= 3; ++y) {
      for (int x = 1; x <= 4; ++x) inside.insert({x, y});
    }
    EXPECT_EQ(pixels_of(filled, kCyan), inside);

    Canvas outline(6, 5);
    outline.outline_rect(c.x1, c.y1, c.x2, c.y2, kCyan);
    // The rectangle is 4 wide and 3 high, so only (2,2) and (3,2) are not on an edge; removing
    // them from the 12 filled pixels leaves the 10 of the outline.
    Pixels border = inside;
    border.erase({2, 2});
    border.erase({3, 2});
    EXPECT_EQ(pixels_of(outline, kCyan), border);
  }
}

TEST(CanvasRectangle, DegenerateAndClippedRectangles) {
  Canvas canvas(5, 5);
  canvas.fill_rect(2, 2, 2, 2, kRed);  // one pixel
  EXPECT_EQ(pixels_of(canvas, kRed), (Pixels{{2, 2}}));

  Canvas clipped(5, 5);
  // The pixel (0,0) lies inside the rectangle, not on an edge, and must stay unpainted.
  clipped.outline_rect(-3, -3, 1, 1, kBlue);  // only the right and bottom edges are on it
  EXPECT_EQ(pixels_of(clipped, kBlue), (Pixels{{0, 1}, {1, 1}, {1, 0}}));

  Canvas far(5, 5);
  far.fill_rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX, kCyan);
  // Starts one column beyond the first one outside, so all 25 pixels must remain cyan.
  far.fill_rect(6, 0, INT_MAX, 4, kRed);
  EXPECT_EQ(pixels_of(far, kCyan).size(), 25u);
}

// The line from (0,7) to (8,-1) steps diagonally; a 4-connected fill must not pass its steps.
TEST(CanvasFloodFill, DoesNotLeakThroughADiagonalStep) {
  Canvas canvas(8, 8);
  // The end lies off the canvas because it is never painted. Ending at (7,0) would leave that
  // corner open, and the fill could go round the line through it.
  canvas.draw_line(0, 7, 8, -1, kBlue);
  canvas.flood_fill(7, 7, kBlue, kCyan);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      const Rgb expected = x + y == 7 ? kBlue : x + y > 7 ? kCyan : kWhite;
      EXPECT_EQ(canvas.pixel(x, y), expected);
    }
  }
}

TEST(CanvasFloodFill, PaintsOverOtherColoursUpToTheBoundary) {
  Canvas canvas(7, 7);
  // Only the boundary colour stops a fill. The outline encloses x and y from 2 to 4, and all nine
  // of these pixels must end up cyan whatever they held before.
  canvas.outline_rect(1, 1, 5, 5, kBlue);
  canvas.set_pixel(3, 3, kRed);   // another colour inside: painted over
  canvas.set_pixel(2, 2, kCyan);  // already the fill colour: painted, the fill goes on
  canvas.flood_fill(4, 4, kBlue, kCyan);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 7; ++x) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      const bool border =
          (x == 1 || x == 5 || y == 1 || y == 5) && x >= 1 && x <= 5 && y >= 1 && y <= 5;
      const bool interior = x > 1 && x < 5 && y > 1 && y < 5;
      EXPECT_EQ(canvas.pixel(x, y), border ? kBlue : interior ? kCyan : kWhite);
    }
  }
}

TEST(CanvasFloodFill, NothingWhenTheStartHasTheBoundaryColourOrIsOutside) {
  Canvas canvas(6, 6);
  // Ending at x=6, one past the last column, makes the line cover the whole of row 3, so the start
  // (2,3) lies on the boundary colour.
  canvas.draw_line(0, 3, 6, 3, kBlue);
  // Declared as a value, this is a copy, so later fills cannot change the picture they are
  // compared with.
  const std::vector<Rgb> before = canvas.pixels();
  canvas.flood_fill(2, 3, kBlue, kCyan);
  EXPECT_EQ(canvas.pixels(), before);
  canvas.flood_fill(-1, 0, kBlue, kCyan);
  canvas.flood_fill(0, 6, kBlue, kCyan);
  EXPECT_EQ(canvas.pixels(), before);
}

// A serpentine of one-pixel corridors: far too deep for a recursive fill.
TEST(CanvasFloodFill, FillsALongSerpentineWithoutRecursion) {
  constexpr int kSize = 1201;
  Canvas canvas(kSize, kSize);
  // Walls stand in the odd columns and leave one pixel open, alternately at the bottom and at the
  // top. For x=1 the wall covers rows 0 to 1199 and row 1200 is open; for x=3 it covers rows 1 to
  // 1200 and row 0 is open. The size must be odd so that the last column is a corridor.
  for (int x = 1; x < kSize; x += 2) {
    const bool gap_at_top = (x / 2) % 2 == 1;
    canvas.draw_line(x, gap_at_top ? 1 : 0, x, gap_at_top ? kSize : kSize - 1, kBlue);
  }
  canvas.flood_fill(0, 0, kBlue, kCyan);
  // The last wall, at x=1199, is open at the top, so the bottom right corner is the far end of the
  // path, over 722,000 pixels from the start.
  EXPECT_EQ(canvas.pixel(kSize - 1, kSize - 1), kCyan);
  EXPECT_EQ(canvas.pixel(kSize - 1, 0), kCyan);
  EXPECT_EQ(pixels_of(canvas, kWhite).size(), 0u);
}

TEST(CanvasScroll, MovesTheContentUpAndPaintsTheFreedStrip) {
  Canvas canvas(3, 4);
  // From the top the rows are white, red, white, blue. Scrolling by one drops the first white row
  // and must give red, white, blue, cyan.
  canvas.fill_rect(0, 1, 2, 1, kRed);
  canvas.fill_rect(0, 3, 2, 3, kBlue);
  canvas.scroll_up(1, kCyan);
  EXPECT_EQ(canvas.pixel(1, 0), kRed);
  EXPECT_EQ(canvas.pixel(1, 1), kWhite);
  EXPECT_EQ(canvas.pixel(1, 2), kBlue);
  EXPECT_EQ(canvas.pixel(1, 3), kCyan);
  canvas.scroll_up(10, kBlack);  // more than the height: all freed
  EXPECT_EQ(pixels_of(canvas, kBlack).size(), 12u);
}

// Scrolled any number of times, a canvas draws and reads as one that was painted with the
// scrolled picture directly: every drawing call, pixel() and pixels() see the same rows.
TEST(CanvasScroll, DrawingAfterScrollsLandsWhereThePictureIs) {
  constexpr int kWidth = 7, kHeight = 5;
  const Rgb colours[] = {kRed, kBlue, kCyan, kBlack, kWhite, kRed, kBlue};
  Canvas scrolled(kWidth, kHeight);
  // A plain model of the picture, one colour per row: each scroll drops rows at the front and adds
  // as many at the back.
  std::vector<Rgb> rows;
  for (int y = 0; y < kHeight; ++y) {
    scrolled.fill_rect(0, y, kWidth - 1, y, colours[y]);
    rows.push_back(colours[y]);
  }
  // The steps add up to 12, more than twice the height of 5, and each stays below the height so
  // that the erase below never runs past the end. The rows finish as red, red, red, black, black.
  for (const int by : {2, 1, 3, 4, 2}) {
    const Rgb fill = colours[static_cast<std::size_t>(by) + 1];
    scrolled.scroll_up(by, fill);
    rows.erase(rows.begin(), rows.begin() + by);
    rows.insert(rows.end(), static_cast<std::size_t>(by), fill);
    // Read in the middle of the scrolls too, which puts the rows back in order.
    if (by == 3) {
      EXPECT_EQ(scrolled.pixels().size(), static_cast<std::size_t>(kWidth * kHeight));
    }
  }
  Canvas direct(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    direct.fill_rect(0, y, kWidth - 1, y, rows[static_cast<std::size_t>(y)]);
  for (Canvas* canvas : {&scrolled, &direct}) {
    canvas->draw_line(0, 0, kWidth, kHeight, kBlue);
    canvas->set_pixel(kWidth - 1, 0, kCyan);
    canvas->outline_rect(1, 1, 3, 3, kBlack);
    canvas->flood_fill(2, 2, kBlack, kRed);
  }
  // Compared through pixel() first, because pixels() puts the rows back in order and would hide a
  // mistake in reading scrolled rows.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      EXPECT_EQ(scrolled.pixel(x, y), direct.pixel(x, y)) << x << "," << y;
    }
  }
  EXPECT_EQ(scrolled.pixels(), direct.pixels());
}

TEST(CanvasSurface, ResizeFillsAndOutsidePixelsAreBlack) {
  Canvas canvas(2, 2);
  canvas.resize(5, 3, kCyan);
  EXPECT_EQ(canvas.width(), 5);
  EXPECT_EQ(canvas.height(), 3);
  EXPECT_EQ(canvas.pixels().size(), 15u);
  EXPECT_EQ(pixels_of(canvas, kCyan).size(), 15u);
  EXPECT_EQ(canvas.pixel(5, 0), kBlack);
  EXPECT_EQ(canvas.pixel(0, -1), kBlack);
  canvas.set_pixel(-1, 0, kRed);
  canvas.set_pixel(4, 2, kRed);
  // The index is 2 * 5 + 4 = 14, the last of 15.
  EXPECT_EQ(canvas.pixels()[14], kRed);  // row-major: (4,2) is the last entry
  // A negative width becomes 0. The drawing calls after it must cope with a canvas that has no
  // pixels at all.
  canvas.resize(-4, 3, kCyan);
  EXPECT_EQ(canvas.width(), 0);
  canvas.fill_rect(0, 0, 9, 9, kRed);
  canvas.draw_line(0, 0, 9, 9, kRed);
  canvas.flood_fill(0, 0, kBlue, kRed);
  EXPECT_TRUE(canvas.pixels().empty());
}

TEST(Palette, SixteenStandardColours) {
  const struct {
    int entry;
    Rgb colour;
  } kCases[] = {
      {0, {0, 0, 0}},   {1, {128, 0, 0}},  {7, {192, 192, 192}}, {8, {128, 128, 128}},
      {9, {255, 0, 0}}, {12, {0, 0, 255}}, {14, {0, 255, 255}},  {15, {255, 255, 255}},
      {-1, {0, 0, 0}},  {16, {0, 0, 0}},  // outside the table
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(palette_colour(c.entry), c.colour);
  }
  // Tuples supply the ordering that a set needs. Were two entries equal, the set would be smaller
  // than 16, and the lookup below could not return both indices for the same colour.
  std::set<std::tuple<int, int, int>> distinct;
  for (int entry = 0; entry < kPaletteEntries; ++entry) {
    const Rgb colour = palette_colour(entry);
    distinct.insert({colour.r, colour.g, colour.b});
    EXPECT_EQ(nearest_palette_entry(colour), entry);
  }
  EXPECT_EQ(distinct.size(), 16u);
}

// None of the asked colours but the first is in the palette. For (150,10,10) the channels differ
// from dark red (128,0,0) by 22, 10 and 10, but from (255,0,0) by 105, 10 and 10, so dark red
// wins.
TEST(Palette, NearestColour) {
  const struct {
    Rgb asked, nearest;
  } kCases[] = {
      {{0, 0, 255}, {0, 0, 255}},         {{10, 20, 240}, {0, 0, 255}},
      {{200, 190, 185}, {192, 192, 192}}, {{20, 10, 0}, {0, 0, 0}},
      {{0, 230, 250}, {0, 255, 255}},     {{250, 240, 255}, {255, 255, 255}},
      {{150, 10, 10}, {128, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << int{c.asked.r} << "," << int{c.asked.g} << "," << int{c.asked.b});
    EXPECT_EQ(nearest_palette_colour(c.asked), c.nearest);
  }
}

}  // namespace
}  // namespace scanwerk
