// zeit_term: the status text, the rates and the samples of one display update.
#include "display/zeit_term.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/failure.h"
#include "state/proc.h"
#include "support/scripted.h"

namespace scanwerk::testing {
namespace {

// The figures of one call; the defaults are those of the worked example: 3 MiB of 10 MiB read
// in 6 s, 512 KiB in the last 500 ms.
struct Figures {
  // With 3 MiB read, 7 MiB of these 10 MiB remain: 70% of the whole, or 14 s at the average of 512
  // KB/s.
  double total_bytes = 10485760;
  double bytes_read = 3145728;
  std::int64_t elapsed_ms = 6000;
  std::int64_t files = 120;
  std::int64_t folders = 7;
  // Bytes of the last step alone, not since the start: 512 KB in 0.5 s give the current rate of
  // 1024 KB/s, while 3072 KB in 6 s give the average of 512 KB/s.
  double bytes_at_last_step = 524288;
  std::int64_t step_interval_ms = 500;
  bool walk_runs = true;
  // Selects the slot that the next sample goes into, counted from 0, so the tests look at index 3.
  std::int64_t sample_count = 3;
};

// Calls zeit_term on a bare RunState with a scripted clock. A test fills the state through set(),
// makes the call and reads text, rates and samples back from state.display.
class ZeitTerm : public ::testing::Test {
 protected:
  ZeitTerm() : state(fe.services()) {
    state.run.line_break = "\r\n";
    // Width of the progress scale: 3 of 10 MiB read puts the position at 400 * 0.3 = 120.
    state.display.window_width = 400;
    state.display.rate_samples.assign(kSampleSlots, 0);
    state.display.position_samples.assign(kSampleSlots, 0);
    // Start values that the first real rate replaces: after a rate of 5000 both extremes are 5000.
    // A rate of 0 lowers only the lowest, and the highest stays at 1.
    state.display.highest_current_rate_kbs = 1;
    state.display.lowest_current_rate_kbs = kLowestRateStartKbs;
  }

  void set(const Figures& f) {
    state.walk.total_bytes = f.total_bytes;
    state.read.bytes_read = f.bytes_read;
    // Counted back from the scripted clock, so the elapsed time is exactly elapsed_ms as long as
    // the clock stands still until the call.
    state.walk.walk_start_time_ms = fe.clock.now_ms - f.elapsed_ms;
    state.walk.file_count = f.files;
    state.walk.folder_count = f.folders;
    state.display.bytes_at_last_step = f.bytes_at_last_step;
    // Takes the length of the step, not a point in time: 500 here means that the bytes of the last
    // step took half a second.
    state.walk.last_graph_time_ms = f.step_interval_ms;
    // A running walk is expressed by a non-null address. With null the text loses the remaining
    // time, the percentage and the line with the current rate.
    state.walk.read_buffer_address = f.walk_runs ? buffer : nullptr;
    state.display.sample_count = f.sample_count;
  }

  // The status text's lines.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string& text = state.display.status_text;
    std::size_t from = 0;
    // Each round cuts one line off and goes on behind its two-byte CR LF. The rest after the last
    // break is added below, so a text without a break still gives one line.
    for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2) {
      out.push_back(text.substr(from, at - from));
    }
    out.push_back(text.substr(from));
    return out;
  }

  // Must stay declared before state, whose constructor already needs the services of this object.
  ScriptedFrontend fe;
  RunState state;
  std::byte buffer[1] = {};
};

TEST_F(ZeitTerm, WorkedExample) {
  struct Row {
    const char* name;
    bool walk_runs;
    std::string text;
  };
  const Row rows[] = {
      {"while the walk runs: five lines", true,
       "/daten/brief.txt\r\n3 MB (3.145.728 Bytes), 00:00:06 h / 00:00:14 h, 70%\r\n120 "
       "Dateien, 7 Ordner\r\n512 KB/s total\r\n1024 KB/s aktuell"},
      {"after the walk: four lines", false,
       "/daten/brief.txt\r\n3 MB (3.145.728 Bytes), 00:00:06 h\r\n120 Dateien, 7 Ordner\r\n512 "
       "KB/s total"},
  };
  // The figures are the same in both rows and only the text differs: the current rate is still
  // computed and sampled after the walk, though no line shows it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Figures f;
    f.walk_runs = row.walk_runs;
    set(f);
    zeit_term(state, "/daten/brief.txt");
    EXPECT_EQ(state.display.status_text, row.text);
    EXPECT_EQ(state.display.elapsed_time_ms, 6000);
    EXPECT_EQ(state.display.progress_position, 120);
    EXPECT_DOUBLE_EQ(state.display.total_rate_kbs, 512);
    EXPECT_EQ(state.display.current_rate_kbs, 1024);
    EXPECT_EQ(state.display.position_samples[3], 120);
    EXPECT_EQ(state.display.rate_samples[3], 1024);
  }
}

// One line of the status text for figures that differ from the worked example.
TEST_F(ZeitTerm, LinesForEdgeFigures) {
  struct Row {
    const char* name;
    Figures figures;
    std::string title;
    std::size_t line;
    std::string start;  // what the line begins with
  };
  // The unit follows the exact byte count and rounding comes afterwards: 1048575 bytes are
  // 1023.999 KB, hence "1024 KB" and not "1 MB". Likewise 5 / 1024 = 0.0049 rounds to 0 and 6 /
  // 1024 = 0.0059 to 0.01. With 2 MiB read of 1 MiB counted in 2 s, the rate is 1 MiB/s and the
  // rest is -1 MiB, so -1 s and -100%. 1024 bytes in the assumed 1 ms are 1000 KB/s.
  const Row rows[] = {
      {"5 bytes are 0 KB", {.bytes_read = 5}, "/t", 1, "0 KB (5 Bytes), "},
      {"6 bytes are 0.01 KB", {.bytes_read = 6}, "/t", 1, "0.01 KB (6 Bytes), "},
      {"123,456 bytes", {.bytes_read = 123456}, "/t", 1, "120.56 KB (123.456 Bytes), 00:00:06 h"},
      {"one byte short of a MB", {.bytes_read = 1048575}, "/t", 1, "1024 KB (1.048.575 Bytes)"},
      {"a MB", {.bytes_read = 1048576}, "/t", 1, "1 MB (1.048.576 Bytes)"},
      {"one byte short of a GB",
       {.total_bytes = 4e9, .bytes_read = 1073741823},
       "/t",
       1,
       "1024 MB (1.073.741.823 Bytes)"},
      {"a GB",
       {.total_bytes = 4e9, .bytes_read = 1073741824},
       "/t",
       1,
       "1 GB (1.073.741.824 Bytes)"},
      {"1,994 ms", {.elapsed_ms = 1994}, "/t", 1, "3 MB (3.145.728 Bytes), 00:00:01 h /"},
      {"1,996 ms", {.elapsed_ms = 1996}, "/t", 1, "3 MB (3.145.728 Bytes), 00:00:02 h /"},
      {"999 ms", {.elapsed_ms = 999}, "/t", 1, "3 MB (3.145.728 Bytes), 00:00:01 h /"},
      {"all counted bytes read",
       {.total_bytes = 3145728},
       "/t",
       1,
       "3 MB (3.145.728 Bytes), 00:00:06 h / 00:00:00 h, 0%"},
      // Files that grew from empty: nothing counted to measure against.
      {"nothing counted, something read",
       {.total_bytes = 0},
       "/t",
       1,
       "3 MB (3.145.728 Bytes), 00:00:06 h / 00:00:00 h, 0%"},
      // More read than counted: one sign in front of the whole duration.
      {"more read than counted",
       {.total_bytes = 1048576, .bytes_read = 2097152, .elapsed_ms = 2000},
       "/t",
       1,
       "2 MB (2.097.152 Bytes), 00:00:02 h / -00:00:01 h, -100%"},
      {"file count grouped, folder count not",
       {.files = 1234, .folders = 1234},
       "/t",
       2,
       "1.234 Dateien, 1234 Ordner"},
      {"a timer that did not move counts as 1 ms",
       {.bytes_read = 1024, .elapsed_ms = 0},
       "/t",
       3,
       "1000 KB/s total"},
      {"a step interval of 0 counts as 1 ms",
       {.bytes_at_last_step = 1024, .step_interval_ms = 0},
       "/t",
       4,
       "1000 KB/s aktuell"},
      {"a title with a control character is shown visibly", {}, "/a\x01z", 0, "/a\\x01z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    set(row.figures);
    zeit_term(state, row.title);
    const auto got = lines();
    // Guards the index below; a text with too few lines ends the test here and prints the whole
    // text on one line.
    ASSERT_GT(got.size(), row.line) << one_line(state.display.status_text);
    // Compares only as many characters as the row gives, so a row can leave out the part of the
    // line it is not about.
    EXPECT_EQ(got[row.line].substr(0, row.start.size()), row.start) << got[row.line];
  }
}

// With a total of 0 there is no fraction to compute, so the position is the full window width, in
// the sample as well.
TEST_F(ZeitTerm, NothingCountedPutsTheScaleAtTheEnd) {
  set({.total_bytes = 0, .bytes_read = 100});
  zeit_term(state, "/t");
  EXPECT_EQ(state.display.progress_position, 400);
  EXPECT_EQ(state.display.position_samples[3], 400);
}

// Successive display updates with the given current rates (KB/s, over 1 s each).
TEST_F(ZeitTerm, HighestLowestAndSpan) {
  struct Row {
    const char* name;
    std::vector<std::int64_t> rates_kbs;
    std::int64_t highest, lowest, span;
  };
  // The span is highest minus lowest but at least 1: 32760 - 100 = 32660, while a single rate of
  // 5000 gives 1 and not 0. In the last row 45000 lies between the extremes and moves neither.
  const Row rows[] = {
      {"a first rate is highest and lowest", {5000}, 5000, 5000, 1},
      {"a first rate of 0 leaves the highest at 1", {0}, 1, 0, 1},
      {"32,760 and less as before", {100, 32760}, 32760, 100, 32660},
      // Rates beyond 16 bits keep their true values.
      {"a fast medium", {40000, 50000, 45000}, 50000, 40000, 10000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The extremes carry over from call to call, so each row has to start from the initial values
    // again.
    state.display.highest_current_rate_kbs = 1;
    state.display.lowest_current_rate_kbs = kLowestRateStartKbs;
    std::int64_t sample = 0;
    for (std::int64_t rate : row.rates_kbs) {
      // One byte more, so that the rate does not fall just short of r in floating point.
      set({.bytes_at_last_step = static_cast<double>(rate) * 1024 + 1,
           .step_interval_ms = 1000,
           .sample_count = sample});
      zeit_term(state, "/t");
      EXPECT_EQ(state.display.rate_samples[static_cast<std::size_t>(sample)], rate);
      ++sample;
    }
    EXPECT_EQ(state.display.highest_current_rate_kbs, row.highest);
    EXPECT_EQ(state.display.lowest_current_rate_kbs, row.lowest);
    EXPECT_EQ(state.display.rate_span_kbs, row.span);
  }
}

TEST_F(ZeitTerm, NoByteReadChangesOnlyTheElapsedTime) {
  set({.bytes_read = 0, .elapsed_ms = 700});
  // Marker values that the figures could not produce; finding them unchanged shows that the call
  // did not write these fields.
  state.display.status_text = "vorher";
  state.display.current_rate_kbs = 77;
  state.display.total_rate_kbs = 3.5;
  state.display.progress_position = 12;
  zeit_term(state, "/t");
  EXPECT_EQ(state.display.elapsed_time_ms, 700);
  EXPECT_EQ(state.display.status_text, "vorher");
  EXPECT_EQ(state.display.current_rate_kbs, 77);
  EXPECT_EQ(state.display.total_rate_kbs, 3.5);
  EXPECT_EQ(state.display.progress_position, 12);
  // The extremes and the sample slot also keep their start values, so a call without data does not
  // count as a rate of 0.
  EXPECT_EQ(state.display.lowest_current_rate_kbs, kLowestRateStartKbs);
  EXPECT_EQ(state.display.rate_samples[3], 0);
}

// Past the last slot of the sample arrays nothing is recorded; the text is still built.
TEST_F(ZeitTerm, SamplesBeyondTheArraysAreNotRecorded) {
  set({.sample_count = static_cast<std::int64_t>(kSampleSlots)});
  zeit_term(state, "/t");
  // The array must not grow either: kSampleSlots is one past the last valid index, and the sample
  // is dropped instead of appended.
  EXPECT_EQ(state.display.rate_samples.size(), kSampleSlots);
  EXPECT_EQ(state.display.current_rate_kbs, 1024);
  EXPECT_EQ(lines().size(), 5u);
}

// A title that fits the text limit, or grows past it when shown, leaves the status text within
// its own limit: the title line shows the path's start and end, the figures stay whole.
TEST_F(ZeitTerm, ALongTitleIsCutSoThatTheStatusTextFits) {
  const struct {
    const char* what;
    std::string title;
  } rows[] = {
      {"as long as a text may be", std::string(kTextLimitBytes, 'x')},
      {"not UTF-8, four times longer shown", "/" + std::string(kTextLimitBytes / 4, '\xFF')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    set({});
    zeit_term(state, row.title);
    const std::string& text = state.display.status_text;
    EXPECT_LE(text.size(), kStatusTextLimitBytes);
    EXPECT_GT(text.size(), kStatusTextLimitBytes - 4) << "the title takes the room there is";
    ASSERT_EQ(lines().size(), 5u);
    EXPECT_NE(lines()[0].find("..."), std::string::npos);
    EXPECT_EQ(lines()[4], "1024 KB/s aktuell");
  }
}

}  // namespace
}  // namespace scanwerk::testing
