// The window services on the canvas: clear, colours, the last point, text at a position and
// print text with its text position, line breaks, cut, wrap and scroll.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "canvas/canvas_window.h"
#include "canvas/test_window.h"

namespace scanwerk {
namespace {

using testing::TestCanvasWindow;

int count_of(const Canvas& canvas, Rgb colour, int top = 0, int bottom = -1) {
  if (bottom < 0) bottom = canvas.height() - 1;
  int n = 0;
  for (int y = top; y <= bottom; ++y) {
    for (int x = 0; x < canvas.width(); ++x) n += canvas.pixel(x, y) == colour;
  }
  return n;
}

TEST(CanvasWindowClear, PaintsRemembersAndResetsTheTextPosition) {
  TestCanvasWindow window(20, 30);
  window.print_text("ab");
  ASSERT_NE(window.text_position(), Point{});
  window.clear(7);
  EXPECT_EQ(count_of(window.canvas(), kLightGrey), 20 * 30);
  EXPECT_EQ(window.clear_colour(), kLightGrey);
  EXPECT_EQ(window.text_position(), Point{});
  EXPECT_EQ(window.printed_since_clear(), "");
  window.resize_canvas(25, 10);  // a new client size shows the remembered colour
  EXPECT_EQ(count_of(window.canvas(), kLightGrey), 25 * 10);
  window.clear_white();
  EXPECT_EQ(count_of(window.canvas(), kWhite), 25 * 10);
  EXPECT_EQ(window.nearest_colour(Rgb{10, 10, 250}), kBlue);
}

TEST(CanvasWindowLines, LineToContinuesFromTheLastPoint) {
  TestCanvasWindow window(8, 8);
  window.set_colour(kBlue);
  window.point(1, 1);
  window.line_to(4, 1);
  window.line_to(4, 4);
  window.set_colour(kRed);
  window.line(6, 0, 6, 3);
  window.line_to(6, 6);  // from the end of the last line
  window.point(-3, -3);  // outside: nothing drawn, but it is the last point
  window.line_to(0, 0);
  EXPECT_EQ(window.last_point(), (Point{0, 0}));
  const Canvas& c = window.canvas();
  for (const Point p :
       {Point{1, 1}, Point{2, 1}, Point{3, 1}, Point{4, 1}, Point{4, 2}, Point{4, 3}}) {
    EXPECT_EQ(c.pixel(p.x, p.y), kBlue) << p.x << "," << p.y;
  }
  EXPECT_EQ(c.pixel(4, 4), kWhite);  // the last end point stays undrawn
  for (int y = 0; y <= 5; ++y) EXPECT_EQ(c.pixel(6, y), kRed) << y;
  EXPECT_EQ(c.pixel(6, 6), kWhite);
  EXPECT_EQ(count_of(c, kBlue), 6);
  EXPECT_EQ(count_of(c, kRed), 6);  // (-3,-3) to (0,0) ends before the canvas
}

TEST(CanvasWindowShapes, UseTheCurrentColour) {
  TestCanvasWindow window(10, 10);
  window.set_colour(kCyan);
  window.filled_rectangle(7, 7, 2, 2);
  window.set_colour(kBlue);
  window.rectangle(0, 0, 9, 9);
  window.set_colour(kRed);
  // Only cyan bounds this fill: it paints the ring and the blue outline around it.
  window.flood_fill(1, 1, kCyan);
  const Canvas& c = window.canvas();
  EXPECT_EQ(count_of(c, kBlue), 0);
  EXPECT_EQ(count_of(c, kCyan), 36);
  EXPECT_EQ(count_of(c, kRed), 100 - 36);
  window.set_colour(kBlack);
  window.rectangle(0, 0, 9, 9);
  window.set_colour(kBlue);
  window.flood_fill(5, 5, kBlack);  // bounded by the outline: ring and square
  EXPECT_EQ(count_of(c, kBlue), 64);
}

// Every drawing operation tells the front end that the picture changed.
TEST(CanvasWindowChanges, EveryDrawingOperationReportsAChange) {
  const struct {
    const char* name;
    void (*draw)(CanvasWindow&);
  } kOps[] = {
      {"clear_white", [](CanvasWindow& w) { w.clear_white(); }},
      {"clear", [](CanvasWindow& w) { w.clear(3); }},
      {"rectangle", [](CanvasWindow& w) { w.rectangle(0, 0, 3, 3); }},
      {"filled_rectangle", [](CanvasWindow& w) { w.filled_rectangle(0, 0, 3, 3); }},
      {"line", [](CanvasWindow& w) { w.line(0, 0, 3, 3); }},
      {"line_to", [](CanvasWindow& w) { w.line_to(3, 3); }},
      {"point", [](CanvasWindow& w) { w.point(3, 3); }},
      {"flood_fill",
       [](CanvasWindow& w) {
         w.flood_fill(3, 3, Rgb{1, 2, 3});
       }},
      {"text_at", [](CanvasWindow& w) { w.text_at(0, 0, "x"); }},
      {"print_text", [](CanvasWindow& w) { w.print_text("x"); }},
      {"resize_canvas", [](CanvasWindow& w) { w.resize_canvas(9, 9); }},
  };
  for (const auto& op : kOps) {
    SCOPED_TRACE(op.name);
    TestCanvasWindow window(20, 20);
    op.draw(window);
    EXPECT_GE(window.changes, 1);
  }
}

TEST(CanvasWindowText, TextAtPlacesTheTopLeftCornerAndDrawsNothingWhenEmpty) {
  TestCanvasWindow reference(60, 30);
  reference.set_transparent(true);
  reference.set_colour(kBlack);
  reference.font().draw(reference.canvas(), 7, 5, "Hä", kBlack);

  TestCanvasWindow window(60, 30);
  window.set_transparent(true);
  window.set_colour(kBlack);
  window.text_at(7, 5, "Hä");
  EXPECT_EQ(window.canvas().pixels(), reference.canvas().pixels());
  EXPECT_EQ(window.text_position(), Point{});  // text at a position leaves the text position

  // Far out, in opaque mode too: clipped.
  window.set_transparent(false);
  window.text_at(INT_MAX - 2, INT_MAX - 2, "Hä");
  window.text_at(INT_MIN, INT_MIN, "Hä");
  EXPECT_EQ(window.canvas().pixels(), reference.canvas().pixels());

  window.clear(7);
  window.text_at(3, 3, "");
  EXPECT_EQ(count_of(window.canvas(), kLightGrey), 60 * 30);
}

TEST(CanvasWindowText, OpaqueBoxOrTransparentGlyphs) {
  TestCanvasWindow window(60, 30);
  const std::string text = "Test";
  const int width = window.font().text_width(text);
  const int height = window.font().line_height();
  window.clear(7);
  window.set_colour(kRed);
  window.set_transparent(true);
  window.text_at(0, 0, text);
  const int ink = count_of(window.canvas(), kRed);
  EXPECT_GT(ink, 0);
  EXPECT_EQ(count_of(window.canvas(), kWhite), 0);

  window.clear(7);
  window.set_transparent(false);
  window.text_at(0, 0, text);
  EXPECT_EQ(count_of(window.canvas(), kRed), ink);
  EXPECT_EQ(count_of(window.canvas(), kWhite), width * height - ink);
  EXPECT_EQ(window.canvas().pixel(width, 0), kLightGrey);
  EXPECT_EQ(window.canvas().pixel(0, height), kLightGrey);
}

// Two windows of the same size, each printing its own texts, end with the same pixels and the
// same text position.
struct PrintCase {
  const char* name;
  int width, height;
  std::vector<std::string> prints;
  std::vector<std::string> same_as;
};

void expect_same_picture(const PrintCase& c) {
  SCOPED_TRACE(c.name);
  TestCanvasWindow a(c.width, c.height);
  TestCanvasWindow b(c.width, c.height);
  for (TestCanvasWindow* w : {&a, &b}) {
    w->clear(7);
    w->set_transparent(true);
  }
  for (const std::string& text : c.prints) a.print_text(text);
  for (const std::string& text : c.same_as) b.print_text(text);
  EXPECT_EQ(a.text_position(), b.text_position());
  EXPECT_LT(count_of(a.canvas(), kLightGrey), c.width * c.height);  // something was drawn
  EXPECT_TRUE(a.canvas().pixels() == b.canvas().pixels());
}

TEST(CanvasWindowPrint, LineBreaksCutAndWrap) {
  // "M" is 7 pixels wide and advances by 8 in the built-in font: five fit into 40 pixels.
  const PrintCase kCases[] = {
      {"the position moves on by the text's width", 100, 40, {"ab", "c", "d"}, {"abcd"}},
      {"LF alone does nothing", 100, 40, {"ab\ncd\n"}, {"abcd"}},
      {"CR LF is one line break", 100, 40, {"ab\r\ncd"}, {"ab\rcd"}},
      {"CR starts the next line at the left edge", 100, 40, {"abc\r", "d"}, {"abc\rd"}},
      {"a line ended by CR is cut, not wrapped", 40, 40, {"MMMMMMMMMMMM\rX"}, {"MMMMM\rX"}},
      {"the part after the last CR wraps", 40, 40, {"MMMMMMMMMMMM"}, {"MMMMM\rMMMMM\rMM"}},
      {"wrapping counts from the text position", 40, 40, {"MMM", "MMM"}, {"MMMMM\rM"}},
      {"a part that ends at the right edge stays", 40, 40, {"MMMMM"}, {"MMM", "MM"}},
      {"a glyph wider than the window stands alone", 5, 40, {"MM"}, {"M\rM"}},
  };
  for (const PrintCase& c : kCases) expect_same_picture(c);
}

TEST(CanvasWindowPrint, ScrollsWhenTheNextLineWouldStartBelowTheLastLine) {
  // 52 pixels hold four lines, at 0, 13, 26 and 39.
  const PrintCase kCases[] = {
      {"four lines fit", 60, 52, {"1\r2\r3\r4"}, {"1\r2\r3\r4"}},
      {"the fifth scrolls by one line", 60, 52, {"1\r2\r3\r4\r5"}, {"2\r3\r4\r5"}},
      {"a final CR scrolls at once", 60, 52, {"1\r2\r3\r4\r"}, {"2\r3\r4\r"}},
      {"wrapping scrolls too", 40, 52, {"1\r2\r3\rMMMMMMM"}, {"2\r3\rMMMMM\rMM"}},
      // 58 pixels: the last line still starts at 39; the rest of the window is no line.
      {"a partial line at the bottom is not used", 60, 58, {"1\r2\r3\r4\r5"}, {"2\r3\r4\r5"}},
  };
  for (const PrintCase& c : kCases) expect_same_picture(c);
}

TEST(CanvasWindowPrint, ScrolledStripTakesTheRememberedColour) {
  TestCanvasWindow window(30, 52);
  window.clear(14);  // cyan
  window.set_colour(kRed);
  window.filled_rectangle(0, 39, 29, 51);  // the last line, red
  window.print_text("\r\r\r");
  EXPECT_EQ(window.text_position(), (Point{0, 39}));
  EXPECT_EQ(count_of(window.canvas(), kRed), 30 * 13);
  window.print_text("\r");
  EXPECT_EQ(window.text_position(), (Point{0, 39}));
  EXPECT_EQ(count_of(window.canvas(), kRed, 26, 38), 30 * 13);
  EXPECT_EQ(count_of(window.canvas(), kCyan, 39, 51), 30 * 13);
}

// The counting pass prints one "scanne " line per folder: the window keeps the last ones.
TEST(CanvasWindowPrint, ScanLinesScrollThroughTheProgressWindow) {
  std::vector<std::string> all;
  std::vector<std::string> last;
  for (int i = 1; i <= 30; ++i) {
    all.push_back("scanne /media/daten/ordner" + std::to_string(i) + "/\r\n");
    if (i >= 20) last.push_back(all.back());
  }
  expect_same_picture({"30 lines", 400, 156, all, last});
  TestCanvasWindow window(400, 156);
  for (const std::string& line : all) window.print_text(line);
  EXPECT_EQ(window.text_position(), (Point{0, 143}));
}

TEST(CanvasWindowPrint, PrintedTextKeepsItsLastLinesOnly) {
  // A counting pass over a huge tree prints a line for every 17th folder; the window's record
  // of what was printed must not grow with the tree.
  TestCanvasWindow window(400, 156);
  std::string last;
  for (int i = 0; i < 20000; ++i) {
    last = "scanne /daten/ordner" + std::to_string(i) + "\r\n";
    window.print_text(last);
  }
  const std::string& printed = window.printed_since_clear();
  EXPECT_LE(printed.size(), 64u * 1024u);
  EXPECT_GT(printed.size(), 16u * 1024u);
  EXPECT_EQ(printed.rfind("scanne ", 0), 0u);  // starts at a whole line
  EXPECT_EQ(printed.substr(printed.size() - last.size()), last);
}

TEST(CanvasWindowPrint, WithoutAWindowOpensTheStandardOne) {
  TestCanvasWindow window(400, 156);
  window.clear(7);
  window.set_transparent(true);
  window.print_text("before");
  window.open = false;
  window.standard_size = Size{320, 200};
  window.print_text("Hallo");
  EXPECT_EQ(window.standard_opens, 1);
  EXPECT_EQ(window.canvas().width(), 320);
  EXPECT_EQ(window.canvas().height(), 200);
  EXPECT_FALSE(window.transparent());
  EXPECT_EQ(window.clear_colour(), kWhite);
  EXPECT_EQ(window.printed_since_clear(), "Hallo");
  EXPECT_EQ(window.text_position(), (Point{window.font().text_width("Hallo"), 0}));
  EXPECT_EQ(count_of(window.canvas(), kLightGrey), 0);
  window.print_text("\r\nWelt");
  EXPECT_EQ(window.standard_opens, 1);
  EXPECT_EQ(window.printed_since_clear(), "Hallo\r\nWelt");
}

}  // namespace
}  // namespace scanwerk
