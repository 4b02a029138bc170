// The graph step on a canvas: the pixels the layout fixes, the curve and its fill, the event
// taken per step, the timing that keeps the display out of the rates, and the sample history.
#include "display/grafik.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "display/graph_rig.h"
#include "numbers/number_text.h"
#include "platform/failure.h"
#include "state/proc.h"
#include "support/pixels.h"

namespace scanwerk {
namespace {

using testing::GraphRig;

constexpr const char* kHint = "   (Abbruch mit beliebiger Taste!)";

using testing::Pixels;
using testing::pixels_of;

// The ink of `text` drawn with the window's font at (x, y).
Pixels ink_of(const Font& font, int x, int y, const std::string& text) {
  Canvas canvas(400, 156, kLightGrey);
  font.draw(canvas, x, y, text, kRed);
  return pixels_of(canvas, kRed);
}

std::string last_line(const std::string& text) {
  const std::size_t at = text.rfind("\r\n");
  return at == std::string::npos ? text : text.substr(at + 2);
}

TEST(GrafikLayout, ProgressFrameAndBar) {
  GraphRig rig;
  rig.state.walk.total_bytes = 29 * 1024 * 100;  // one step reads a hundredth: position 4
  rig.step(29);
  ASSERT_EQ(rig.state.display.progress_position, 4);
  const Canvas& c = rig.canvas();
  for (int y = 13; y <= 26; ++y) EXPECT_EQ(c.pixel(399, y), kCyan) << y;
  // Column 0 carries the status text's first glyph; rows 13, 14 and 24 to 26 carry no ink.
  for (int y : {13, 14, 24, 25, 26}) EXPECT_EQ(c.pixel(0, y), kCyan) << y;
  for (int x = 200; x <= 399; ++x) {
    EXPECT_EQ(c.pixel(x, 13), kCyan) << x;
    EXPECT_EQ(c.pixel(x, 26), kCyan) << x;
  }
  EXPECT_EQ(c.pixel(399, 12), kLightGrey);
  EXPECT_EQ(c.pixel(399, 27), kLightGrey);
  EXPECT_EQ(c.pixel(398, 20), kLightGrey);  // inside the frame, beyond the bar
  // Row 25 is the text line's leading: nothing but the bar, 0 to 4 inclusive.
  for (int x = 0; x <= 4; ++x) EXPECT_EQ(c.pixel(x, 25), kCyan) << x;
  EXPECT_EQ(c.pixel(5, 25), kLightGrey);
}

TEST(GrafikLayout, RateBarsDrawOnePixelPerThirtyKbsAndAreCutAtTheEdge) {
  const struct {
    std::int64_t rate_kbs;
    int last_x;  // last cyan column of both bars
  } kCases[] = {
      {29, 0},                                          // length 0: one pixel wide
      {30, 1},      {59, 1}, {2490, 83}, {11970, 399},  // reaches the right edge
      {40000, 399},  // longer than the window (and than a 16-bit rate): cut off
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rate_kbs);
    GraphRig rig;
    rig.step(c.rate_kbs);
    ASSERT_EQ(rig.state.display.current_rate_kbs, c.rate_kbs);
    const Canvas& canvas = rig.canvas();
    // Row 64 is the leading of line 4, row 50 the descender row of line 3; the ticks cross them.
    const std::set<int> ticks50 = {83, 166, 249, 332};
    for (int x = 0; x <= c.last_x; ++x) {
      if (x != 332) {
        EXPECT_EQ(canvas.pixel(x, 64), kCyan) << x;
      }
      if (!ticks50.count(x)) {
        EXPECT_EQ(canvas.pixel(x, 50), kCyan) << x;
      }
    }
    if (c.last_x < 399) {
      EXPECT_EQ(canvas.pixel(c.last_x + 1, 64), kLightGrey);
      EXPECT_EQ(canvas.pixel(c.last_x + 1, 50), kLightGrey);
    }
  }
}

TEST(GrafikLayout, TicksAndBarSeparator) {
  GraphRig rig;
  rig.step(29);
  const Canvas& c = rig.canvas();
  for (int x = 0; x < 400; ++x) EXPECT_EQ(c.pixel(x, 51), kBlack) << x;
  const struct {
    int x, top, end;  // black from top up to end, end excluded
  } kTicks[] = {{83, 48, 56}, {166, 45, 59}, {249, 48, 56}, {332, 39, 65}};
  for (const auto& t : kTicks) {
    SCOPED_TRACE(t.x);
    for (int y = t.top; y < t.end; ++y) {
      // The red hint is printed over the ticks from row 54 on.
      const Rgb p = c.pixel(t.x, y);
      EXPECT_TRUE(p == kBlack || (y >= 54 && p == kRed)) << y;
    }
    EXPECT_NE(c.pixel(t.x, t.top - 1), kBlack);
    EXPECT_NE(c.pixel(t.x, t.end), kBlack);
  }
}

TEST(GrafikLayout, StatusTextThenTheHintInRedOnItsLastLine) {
  GraphRig rig;
  rig.step(700);
  const std::string& status = rig.state.display.status_text;
  ASSERT_NE(status.find("KB/s aktuell"), std::string::npos);
  EXPECT_EQ(rig.window.printed_since_clear(), status + " " + kHint);
  const int hint_x = rig.window.font().text_width(last_line(status) + " ");
  EXPECT_EQ(pixels_of(rig.canvas(), kRed), ink_of(rig.window.font(), hint_x, 52, kHint));
  // Line 2 holds the counts, in black.
  const Pixels counts = ink_of(rig.window.font(), 0, 26, "0 Dateien, 0 Ordner");
  for (const auto& [x, y] : counts) EXPECT_EQ(rig.canvas().pixel(x, y), kBlack) << x << "," << y;
}

// Line 0 ends with a line break, so a long path is cut at the right edge and the lines below
// keep their places in front of the bars.
TEST(GrafikLayout, ALongPathIsCutOffOnLineZero) {
  GraphRig short_path;
  GraphRig long_path;
  long_path.state.walk.current_file = "/" + std::string(300, 'x') + "/datei.bin";
  short_path.step(512);
  long_path.step(512);
  const Canvas& a = short_path.canvas();
  const Canvas& b = long_path.canvas();
  EXPECT_GT(pixels_of(b, kBlack).size(), pixels_of(a, kBlack).size());
  for (int y = 13; y < 156; ++y) {
    for (int x = 0; x < 400; ++x) ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << "," << y;
  }
}

TEST(GrafikCurve, FirstStepIsASinglePointAtTheLowestRate) {
  GraphRig rig;
  // The pass read for a second before the step: the average (250 KB/s) lies far below the
  // band, so its line is off the window.
  rig.state.walk.walk_start_time_ms -= 1000;
  rig.step(500);
  ASSERT_EQ(rig.state.display.highest_current_rate_kbs, 500);
  ASSERT_EQ(rig.state.display.lowest_current_rate_kbs, 500);
  ASSERT_EQ(rig.state.display.rate_span_kbs, 1);
  EXPECT_EQ(py(rig.state, 500), 154);
  const Canvas& c = rig.canvas();
  // The point at (0,154) and the closing line from there down past the bottom edge.
  EXPECT_EQ(c.pixel(0, 154), kBlue);
  EXPECT_EQ(c.pixel(0, 155), kBlue);
  EXPECT_EQ(c.pixel(0, 153), kLightGrey);
  EXPECT_EQ(c.pixel(1, 154), kLightGrey);
  EXPECT_EQ(c.pixel(1, 155), kLightGrey);
  // The fill starts on the curve colour: nothing is filled.
  for (const auto& [x, y] : pixels_of(c, kCyan)) EXPECT_LE(y, 65) << x << "," << y;
  EXPECT_EQ(rig.state.display.sample_count, 1);
}

TEST(GrafikCurve, HighestRateAtSeventySixAndTheFillBelowTheCurveOnly) {
  GraphRig rig;
  // Two steps of a second, 100 then 400 KB/s; the second ends at position 200.
  rig.state.walk.total_bytes = 2 * (500.0 * 1024 + 2);
  rig.step(100);
  rig.step(400);
  const DisplayState& d = rig.state.display;
  ASSERT_EQ(d.highest_current_rate_kbs, 400);
  ASSERT_EQ(d.lowest_current_rate_kbs, 100);
  ASSERT_EQ(d.position_samples[1], 200);
  ASSERT_EQ(static_cast<std::int64_t>(d.total_rate_kbs), 250);
  const Canvas& c = rig.canvas();
  // The curve from (0,154) to (200,76), closed down the column at x = 200.
  EXPECT_EQ(c.pixel(0, 154), kBlue);
  EXPECT_EQ(c.pixel(100, 115), kBlue);
  for (int y = 76; y <= 155; ++y) EXPECT_EQ(c.pixel(200, y), kBlue) << y;
  EXPECT_EQ(c.pixel(200, 75), kLightGrey);
  // Below the curve cyan, above it and right of the closing line grey.
  const struct {
    int x, y;
    Rgb colour;
  } kPoints[] = {
      {100, 150, kCyan},     {199, 155, kCyan},     {199, 80, kCyan},       {150, 140, kCyan},
      {100, 90, kLightGrey}, {20, 100, kLightGrey}, {201, 150, kLightGrey}, {300, 155, kLightGrey},
  };
  for (const auto& p : kPoints) {
    EXPECT_EQ(c.pixel(p.x, p.y), p.colour) << p.x << "," << p.y;
  }
  // The average, 250 KB/s, at py = 154 - (150 / 300 x 78) = 115, across the window.
  for (int x = 201; x < 400; ++x) EXPECT_EQ(c.pixel(x, 115), kBlue) << x;
  EXPECT_EQ(c.pixel(300, 114), kLightGrey);
  EXPECT_EQ(c.pixel(300, 116), kLightGrey);
  // The labels in blue, the maximum at (0,65), the minimum at (0,143).
  for (const auto& [x, y] : ink_of(rig.window.font(), 0, 65, "400 max.")) {
    EXPECT_EQ(c.pixel(x, y), kBlue) << x << "," << y;
  }
  for (const auto& [x, y] : ink_of(rig.window.font(), 0, 143, "100 min.")) {
    EXPECT_EQ(c.pixel(x, y), kBlue) << x << "," << y;
  }
}

// After many steps the curve runs through every sample, on the scale of the latest extremes.
TEST(GrafikCurve, EarlierSamplesAreRedrawnOnTheNewScale) {
  GraphRig rig;
  rig.state.walk.total_bytes = 8 * 1000.0 * 1024;  // the third step ends at position 200
  rig.step(1000);
  rig.step(1000);
  const Pixels flat = pixels_of(rig.canvas(), kBlue);
  rig.step(2000);  // a new highest rate: the first two samples now lie at the bottom
  const DisplayState& d = rig.state.display;
  EXPECT_EQ(py(rig.state, d.rate_samples[1]), 154);
  EXPECT_EQ(py(rig.state, d.rate_samples[2]), 76);
  const Canvas& c = rig.canvas();
  const int x2 = static_cast<int>(d.position_samples[2]);
  EXPECT_EQ(c.pixel(x2, 76), kBlue);
  EXPECT_NE(pixels_of(c, kBlue), flat);
}

TEST(GrafikPy, MapsARateOntoTheCurveBand) {
  GraphRig rig;
  DisplayState& d = rig.state.display;
  d.lowest_current_rate_kbs = 100;
  d.highest_current_rate_kbs = 400;
  d.rate_span_kbs = 300;
  const struct {
    std::int64_t rate_kbs, y;
  } kCases[] = {
      {100, 154},  {400, 76}, {250, 115}, {101, 154},  // 1 / 300 x 78 = 0.26, truncated
      {104, 153},                                      // 1.04
      {0, 180},                                        // below the band: -26, truncated toward zero
      {1000, -80},                                     // above the band
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rate_kbs);
    EXPECT_EQ(py(rig.state, c.rate_kbs), c.y);
  }
  // Before the first rate the lowest holds its start value: far out, but no overflow.
  d.lowest_current_rate_kbs = kLowestRateStartKbs;
  d.rate_span_kbs = 1;
  EXPECT_GT(py(rig.state, 0), 1'000'000'000);
  EXPECT_GT(py(rig.state, LLONG_MIN), 1'000'000'000);
}

TEST(GrafikEvents, OneEventPerStep) {
  using E = WindowEvent;
  const struct {
    const char* name;
    std::vector<E> queued;
    std::vector<bool> abort_after_step;
  } kCases[] = {
      {"nothing pending", {}, {false, false}},
      {"key press", {E::kKeyPress}, {true}},
      {"close request", {E::kCloseRequest}, {true}},
      {"mouse and repaint", {E::kOther, E::kOther}, {false, false, false}},
      {"a key behind two other events", {E::kOther, E::kOther, E::kKeyPress}, {false, false, true}},
      {"a key behind an empty poll", {E::kNone, E::kKeyPress}, {false, true}},
      {"the flag stays set", {E::kKeyPress, E::kOther}, {true, true, true}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GraphRig rig;
    rig.window.events.assign(c.queued.begin(), c.queued.end());
    for (std::size_t i = 0; i < c.abort_after_step.size(); ++i) {
      rig.step(100);
      EXPECT_EQ(rig.state.walk.abort, c.abort_after_step[i]) << "step " << i;
      EXPECT_EQ(rig.window.polls, static_cast<int>(i) + 1);
    }
    EXPECT_TRUE(rig.window.open);  // a close request leaves the window open
    EXPECT_EQ(rig.window.flashes, static_cast<int>(c.abort_after_step.size()));
  }
}

TEST(GrafikTiming, TheStepsDurationLeavesTheElapsedTime) {
  GraphRig rig;
  const std::int64_t walk_start = rig.state.walk.walk_start_time_ms;
  double bytes_before_step = 0;
  std::int64_t interval_seen = 0;
  double bytes_seen = 0;
  std::int16_t part_seen = 0;
  rig.window.on_poll = [&] {
    interval_seen = rig.state.walk.last_graph_time_ms;
    bytes_seen = rig.state.display.bytes_at_last_step;
    part_seen = rig.state.proc_index;
    rig.clock.now_ms += 200;  // drawing and the event took 200 ms
  };
  rig.state.proc_index = static_cast<std::int16_t>(Proc::testread);

  rig.step(1000, 700);
  const std::int64_t step_start = walk_start + 700;
  EXPECT_EQ(interval_seen, 700);
  EXPECT_EQ(bytes_seen, rig.state.read.bytes_read);
  EXPECT_EQ(part_seen, static_cast<std::int16_t>(Proc::grafik));
  EXPECT_EQ(rig.state.proc_index, static_cast<std::int16_t>(Proc::testread));
  EXPECT_EQ(rig.state.walk.walk_start_time_ms, walk_start + 200);
  EXPECT_EQ(rig.state.walk.last_graph_time_ms, step_start + 200);
  EXPECT_EQ(rig.state.walk.next_graph_time_ms, step_start + 490);
  EXPECT_EQ(rig.state.display.bytes_at_last_step, rig.state.read.bytes_read);

  bytes_before_step = rig.state.read.bytes_read;
  rig.step(3000, 500);
  EXPECT_EQ(interval_seen, 500);  // counted from the end of the previous step
  EXPECT_EQ(bytes_seen, rig.state.read.bytes_read - bytes_before_step);
  EXPECT_EQ(rig.state.display.current_rate_kbs, 3000);
  EXPECT_EQ(rig.state.walk.walk_start_time_ms, walk_start + 400);
  // The total rate counts the 1,200 ms of reading only.
  EXPECT_DOUBLE_EQ(rig.state.display.total_rate_kbs,
                   rig.state.read.bytes_read / 1200.0 * 1000.0 / 1024.0);
}

TEST(GrafikTiming, ATimerThatDidNotMoveCountsAsOneMillisecond) {
  GraphRig rig;
  std::int64_t interval_seen = 0;
  rig.window.on_poll = [&] { interval_seen = rig.state.walk.last_graph_time_ms; };
  rig.step(0, 0);
  EXPECT_EQ(interval_seen, 1);
  EXPECT_EQ(rig.state.walk.next_graph_time_ms, rig.clock.now_ms + 490);
}

TEST(GrafikFailure, AFailureInsideTheStepNamesTheGraphStep) {
  GraphRig rig;
  rig.window.on_poll = [] { raise_failure(-12); };
  rig.state.proc_index = static_cast<std::int16_t>(Proc::testread);
  try {
    rig.step(100);
    FAIL() << "the failure did not travel";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number, -12);
  }
  EXPECT_EQ(rig.state.proc_index, static_cast<std::int16_t>(Proc::testread));
  EXPECT_EQ(take_failing_part(rig.state), static_cast<std::int16_t>(Proc::grafik));
}

// A full history is halved: sample 0 stays, each following pair becomes one sample.
TEST(GrafikHistory, FullSampleArraysAreHalvedAndTheCurveGoesOn) {
  GraphRig rig;
  DisplayState& d = rig.state.display;
  rig.state.walk.total_bytes = 1e12;
  rig.state.read.bytes_read = 0.5e12;
  for (std::size_t i = 0; i < kSampleSlots; ++i) {
    d.rate_samples[i] = static_cast<std::int64_t>(1000 + i);
    d.position_samples[i] = static_cast<std::int64_t>(i * 200 / kSampleSlots);
  }
  d.sample_count = static_cast<std::int64_t>(kSampleSlots);
  d.lowest_current_rate_kbs = 1000;
  d.highest_current_rate_kbs = 1000 + kSampleSlots;
  d.bytes_at_last_step = rig.state.read.bytes_read;
  rig.step(5000);

  EXPECT_EQ(d.rate_samples.size(), kSampleSlots);
  EXPECT_EQ(d.position_samples.size(), kSampleSlots);
  EXPECT_EQ(d.sample_count, 5002);
  EXPECT_EQ(d.rate_samples[0], 1000);
  EXPECT_EQ(d.position_samples[0], 0);
  EXPECT_EQ(d.rate_samples[1], 1001);  // mean of 1001 and 1002, truncated
  EXPECT_EQ(d.position_samples[1], static_cast<std::int64_t>(2 * 200 / kSampleSlots));
  EXPECT_EQ(d.rate_samples[5000], 10999);  // mean of 10999 and 11000, truncated
  EXPECT_EQ(d.position_samples[5000], 199);
  EXPECT_EQ(d.rate_samples[5001], 5000);  // the new step's sample
  EXPECT_EQ(d.position_samples[5001], 200);
  EXPECT_EQ(d.rate_samples[5002], 0);
  // The curve still reaches the newest sample: its closing line stands at x = 200.
  const int y = static_cast<int>(py(rig.state, 5000));
  for (int row = y; row < 156; ++row) EXPECT_EQ(rig.canvas().pixel(200, row), kBlue) << row;

  // Recording goes on; at the next filling the history halves again.
  for (int i = 0; i < 3; ++i) rig.step(5000);
  EXPECT_EQ(d.sample_count, 5005);
  d.sample_count = static_cast<std::int64_t>(kSampleSlots);
  rig.step(5000);
  EXPECT_EQ(d.sample_count, 5002);
  EXPECT_EQ(d.rate_samples.size(), kSampleSlots);
}

}  // namespace
}  // namespace scanwerk
