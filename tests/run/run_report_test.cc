// The run report: result box with the rate bar, window closing, clipboard text.
#include <gtest/gtest.h>

#include <string>

#include "platform/failure.h"
#include "run/los.h"
#include "support/scripted.h"

namespace scanwerk::testing {
namespace {

// Runs run_report over a scripted front end and checks what it leaves outside: one message box,
// the closed window and the clipboard text. The fixture prepares the state of a finished run, and
// each test then changes the status text, rate, log or byte count row by row. A run puts the
// header line in front of the status text held in the state, so that text must be set again before
// every call. The journal gives the order of the calls, and a failure arrives as a thrown Failure.
const std::string kStatus =
    "/daten/\r\n3 MB (3.145.728 Bytes), 00:00:06 h\r\n120 Dateien, 7 "
    "Ordner\r\n512 KB/s total";
// Ends at "Pfad=" because the status text, which begins with the start folder, follows directly on
// the same line.
const std::string kHeader = "Scanwerk V11.11.1999, 24.12.1999, 14:05:09, Pfad=";

class RunReport : public ::testing::Test {
 protected:
  // The state takes its services from the front end, so fe must stay declared before state:
  // members are built in the order of their declaration.
  RunReport() : state(fe.services()) {
    state.run.version_text = "V11.11.1999";
    state.run.line_break = "\r\n";
    state.display.status_text = kStatus;
    state.read.bytes_read = 3145728;
    state.display.total_rate_kbs = 512;
    fe.window.open_window(0, 0, 400, 156);
    // Drops the open_window entry, so that a test sees only what run_report itself calls.
    fe.journal.clear();
  }
  std::string result_box_text() const {
    // With no box, or more than one, the count comes back as text, so the comparison in the test
    // fails with a readable message instead of reading a missing element.
    const auto boxes = fe.calls("message_box|");
    return boxes.size() == 1 ? boxes[0] : "boxes: " + std::to_string(boxes.size());
  }
  ScriptedFrontend fe;
  RunState state;
};

// One position stands for 1,000 / 6 KB/s, rounded down: 166.66 fills none, 166.67 fills one and
// 1,000 fills six. At 5,000 the 30th position is reached, but it holds a "|", so 29 letters show.
// 25,000 would give 150 and stops at the 120 positions there are.
TEST_F(RunReport, RateBar) {
  // 29 empty positions and the mark on the 30th; four of these make the 120 positions of the bar.
  const std::string ticks = std::string(29, '\'') + "|";
  const std::string template_bar = ticks + ticks + ticks + ticks;
  const std::string full = std::string(29, 'i') + "|";
  struct Row {
    const char* name;
    double total_rate_kbs;
    std::string bar;
  };
  const Row rows[] = {
      {"below one letter", 100, template_bar},
      {"just below 1,000 / 6", 166.66, template_bar},
      {"just above 1,000 / 6", 166.67, "i" + std::string(28, '\'') + "|" + ticks + ticks + ticks},
      {"1,000 KB/s: six letters", 1000,
       "iiiiii" + std::string(23, '\'') + "|" + ticks + ticks + ticks},
      {"5,000 KB/s: the first bar stays", 5000, full + ticks + ticks + ticks},
      {"25,000 KB/s: every letter position", 25000, full + full + full + full},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fe.journal.clear();
    // The run before left its header in this text, which would otherwise show up in the next box.
    state.display.status_text = kStatus;
    state.display.total_rate_kbs = row.total_rate_kbs;
    run_report(state);
    EXPECT_EQ(result_box_text(), "message_box|" + one_line(kStatus + "\r\n" + row.bar + " 20.000") +
                                     "|Scanwerk: (Daten auch im Clipbrd)|0");
  }
}

TEST_F(RunReport, ClipboardText) {
  struct Row {
    const char* name;
    double bytes_read;
    std::string status;
    std::string log;
    std::string box;
    std::string clipboard;
    std::int64_t not_kept = 0;  // entries counted past the log's limit
  };
  // The rate stays at the fixture's 512 KB/s in all rows: 512 * 6 / 1,000 = 3.07, so three
  // letters.
  const std::string bar = std::string(3, 'i') + std::string(26, '\'') + "|" +
                          std::string(29, '\'') + "|" + std::string(29, '\'') + "|" +
                          std::string(29, '\'') + "| 20.000";
  // Has no line break of its own, so the expected clipboard ends with just the one that closes the
  // text.
  const std::string long_log(kTextLimitBytes + 100, 'e');
  // The clipboard holds header, status, a line break, the log, the line for entries not kept if
  // there are any, and a last line break. With an empty log the two line breaks meet. The count is
  // written with a thousands point (4.711), and a count of one takes the singular.
  const Row rows[] = {
      {"no errors: two line breaks at the end", 3145728, kStatus, "",
       kStatus + "\r\n" + std::string(3, 'i') + std::string(26, '\'') + "|" +
           std::string(29, '\'') + "|" + std::string(29, '\'') + "|" + std::string(29, '\'') +
           "| 20.000",
       kHeader + kStatus + "\r\n\r\n"},
      {"with errors", 3145728, kStatus, "1. a\r\n2. b\r\n",
       kStatus + "\r\n" + std::string(3, 'i') + std::string(26, '\'') + "|" +
           std::string(29, '\'') + "|" + std::string(29, '\'') + "|" + std::string(29, '\'') +
           "| 20.000",
       kHeader + kStatus + "\r\n1. a\r\n2. b\r\n\r\n"},
      // No byte read: an empty box, and nothing after "Pfad=" on the header line.
      {"nothing read", 0, "", "1. a\r\n", "", kHeader + "\r\n1. a\r\n\r\n"},
      // The log has a limit of its own, far above that of the other texts.
      {"log longer than the text limit", 3145728, kStatus, long_log, kStatus + "\r\n" + bar,
       kHeader + kStatus + "\r\n" + long_log + "\r\n"},
      {"entries past the log's limit: one line counts them", 3145728, kStatus, "1. a\r\n",
       kStatus + "\r\n" + bar,
       kHeader + kStatus + "\r\n1. a\r\n... und 4.711 weitere Fehler\r\n\r\n", 4711},
      {"one entry past the limit", 3145728, kStatus, "1. a\r\n", kStatus + "\r\n" + bar,
       kHeader + kStatus + "\r\n1. a\r\n... und 1 weiterer Fehler\r\n\r\n", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the text of the row before, so the empty box of "nothing read" cannot depend on what
    // an earlier box held.
    state.run.message_text.clear();
    state.read.bytes_read = row.bytes_read;
    state.display.status_text = row.status;
    state.errors.error_log = row.log;
    state.errors.entries_not_kept = row.not_kept;
    fe.window.open_window(0, 0, 400, 156);
    fe.journal.clear();
    run_report(state);
    // The whole journal is compared, so the order counts too: box first, then the window closes,
    // then the clipboard is set.
    const Journal expected = {
        "message_box|" + one_line(row.box) + "|Scanwerk: (Daten auch im Clipbrd)|0", "close_window",
        "clipboard_set_text"};
    EXPECT_EQ(fe.journal, expected);
    EXPECT_EQ(fe.desk.clipboard, row.clipboard);
    // The header stays in the status text after the run, but the log is not added to it.
    EXPECT_EQ(state.display.status_text, kHeader + row.status);
  }
}

TEST_F(RunReport, FailuresAfterTheResultBox) {
  struct Row {
    const char* name;
    bool clipboard_fails;
    std::size_t status_bytes;
    std::int32_t number;
  };
  const Row rows[] = {
      {"clipboard cannot be opened", true, 10, 67},
      // The header line and the status text are one text.
      {"status text with its header beyond the text limit", false, kTextLimitBytes - 20, 14},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fe.journal.clear();
    // A known old text, so that an emptied or overwritten clipboard would be noticed.
    fe.desk.clipboard = "alt";
    fe.desk.clipboard_fails = row.clipboard_fails;
    state.display.status_text = std::string(row.status_bytes, 's');
    state.errors.error_log = "1. a\r\n";
    fe.window.open_window(0, 0, 400, 156);
    fe.journal.clear();
    try {
      run_report(state);
      // Without this, a run that returns normally would skip the catch block, and the failure
      // number would go unchecked.
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number, row.number);
    }
    // The box was shown and the window closed; the clipboard kept its text.
    EXPECT_EQ(fe.journal.size(), 2u);
    // Together with the size of two, these counts leave no room for a clipboard_set_text entry.
    EXPECT_EQ(fe.calls("message_box|").size(), 1u);
    EXPECT_EQ(fe.calls("close_window").size(), 1u);
    EXPECT_EQ(fe.desk.clipboard, "alt");
  }
}

}  // namespace
}  // namespace scanwerk::testing
