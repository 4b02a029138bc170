#include "errors/error_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "state/proc.h"
#include "support/scripted.h"

namespace scanwerk {
namespace {

std::vector<std::string> program_lines() {
  std::vector<std::string> lines;
  const std::string& text = program_text();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "last line without LF";
      end = text.size();
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(ProgramText, ProcedureListThenTheTableInAscendingOrder) {
  const std::vector<std::string> lines = program_lines();
  ASSERT_EQ(lines.size(), 1u + 83u);
  EXPECT_EQ(lines[0],
            "los,rek_dir,rek_fsfirst_next,testread,grafik,py,zeit_term,punktzahl,sec_2_time,"
            "add_fehler,chk_reg,Reg_Key_Enter,err");
  // procedure_name counts the list from 1; 0 and every index past the list name nothing.
  std::int16_t index = 0;
  for (std::size_t from = 0; from <= lines[0].size();) {
    const std::size_t comma = std::min(lines[0].find(',', from), lines[0].size());
    ++index;
    EXPECT_EQ(procedure_name(index), lines[0].substr(from, comma - from)) << index;
    from = comma + 1;
  }
  EXPECT_EQ(index, 13);
  EXPECT_EQ(procedure_name(0), "");
  EXPECT_EQ(procedure_name(14), "");
  EXPECT_EQ(procedure_name(-1), "");
  EXPECT_EQ(program_text().back(), '\n');
  long previous = -100000;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::size_t comma = lines[i].find(',');
    ASSERT_NE(comma, std::string::npos);
    EXPECT_EQ(lines[i].find(',', comma + 1), std::string::npos) << "a text holds a comma";
    const long number = std::stol(lines[i].substr(0, comma));
    EXPECT_GT(number, previous);
    previous = number;
    EXPECT_FALSE(lines[i].substr(comma + 1).empty());
  }
  EXPECT_EQ(lines.back(), "999,Unbekannte Fehler-Nr.");
}

class ErrorLog : public ::testing::Test {
 protected:
  testing::ScriptedFrontend frontend;
  RunState state{frontend.services()};
};

TEST_F(ErrorLog, ErrLooksUpTheTable) {
  const struct {
    std::int32_t number;
    const char* text;
  } rows[] = {
      {-13, "Zugriff nicht möglich"},
      {-2, "Datei/Directory nicht gefunden"},
      {-12, "Speicher voll"},
      {14, "Ausdruck zu komplex"},
      {67, "Kann Clipboard nicht öffnen"},
      {-128, "Stopped"},  // the first entry
      {-97, "Sharing Buffer Überlauf"},
      {0, "Error 000"},
      {46, "DATA-Ende erreicht"},
      {79, "Old Feature ON/ERROR - RESUME Ersetzen durch TRY + CATCH"},
      {127, "Math Error"},  // the last entry before 999
      // Numbers without an entry, and 999 itself.
      {6, "Unbekannte Fehler-Nr."},
      {-3, "Unbekannte Fehler-Nr."},
      {1000, "Unbekannte Fehler-Nr."},
      {-129, "Unbekannte Fehler-Nr."},
      {999, "Unbekannte Fehler-Nr."},
      {65536 - 13, "Unbekannte Fehler-Nr."},  // no 16-bit wrap of the number
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.number);
    EXPECT_EQ(err(state, row.number), row.text);
  }
  // Every other line of the table is found by its own number too.
  const std::vector<std::string> lines = program_lines();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::size_t comma = lines[i].find(',');
    EXPECT_EQ(err(state, std::stoi(lines[i].substr(0, comma))), lines[i].substr(comma + 1));
  }
  // Every search starts afresh.
  EXPECT_EQ(err(state, -13), "Zugriff nicht möglich");
  EXPECT_EQ(err(state, -13), "Zugriff nicht möglich");
}

TEST_F(ErrorLog, EntriesAreNumberedAndEachSoundsTheTone) {
  add_fehler(state, "oops! DTA-Stackpointer falsch am Ende");
  EXPECT_EQ(state.errors.error_log, "1. oops! DTA-Stackpointer falsch am Ende\r\n");
  EXPECT_EQ(state.errors.error_count, 1);
  EXPECT_EQ(frontend.calls("tone"), std::vector<std::string>{"tone|220|1"});

  add_fehler(state, "");  // an empty text still makes an entry
  EXPECT_EQ(state.errors.error_log, "1. oops! DTA-Stackpointer falsch am Ende\r\n2. \r\n");

  for (int i = 3; i <= 100; ++i) add_fehler(state, "e" + std::to_string(i));
  EXPECT_NE(state.errors.error_log.find("\r\n9. e9\r\n10. e10\r\n"), std::string::npos);
  EXPECT_EQ(state.errors.error_log.substr(state.errors.error_log.size() - 13), "\r\n100. e100\r\n");
  EXPECT_EQ(state.errors.error_count, 100);
  EXPECT_EQ(frontend.calls("tone").size(), 100u);

  // After the log was emptied the numbering starts again.
  state.errors.error_log.clear();
  state.errors.error_count = 0;
  add_fehler(state, "x");
  EXPECT_EQ(state.errors.error_log, "1. x\r\n");
}

// Past its limit the log keeps its first entries and counts the rest: the entry that reaches the
// limit exactly is kept, the next one and every later one (however short) only counted, each with
// its tone, and nothing fails. The report's text then ends with the count line.
TEST_F(ErrorLog, PastItsLimitEntriesAreCountedNotKept) {
  // "1. " + text + CR LF = the limit.
  add_fehler(state, std::string(kErrorLogLimitBytes - 5, 'x'));
  ASSERT_EQ(state.errors.error_log.size(), kErrorLogLimitBytes);
  EXPECT_EQ(error_log_text(state), state.errors.error_log);

  state.proc_index = static_cast<std::int16_t>(Proc::testread);
  add_fehler(state, "y");
  add_fehler(state, "");
  EXPECT_EQ(state.errors.error_log.size(), kErrorLogLimitBytes);
  EXPECT_EQ(state.errors.error_count, 3);
  EXPECT_EQ(state.errors.entries_not_kept, 2);
  EXPECT_EQ(frontend.calls("tone").size(), 3u);
  EXPECT_EQ(state.proc_index, static_cast<std::int16_t>(Proc::testread));
  EXPECT_EQ(state.failing_part, 0);
  const std::string text = error_log_text(state);
  EXPECT_EQ(text.substr(kErrorLogLimitBytes), "... und 2 weitere Fehler\r\n");

  // One byte short of the limit: the one-byte-too-long entry is counted, and the short one after
  // it as well, so that the kept entries stay the first ones.
  state.errors.error_log.clear();
  state.errors.error_count = 0;
  state.errors.entries_not_kept = 0;
  add_fehler(state, std::string(kErrorLogLimitBytes - 6, 'x'));
  add_fehler(state, "yy");
  EXPECT_EQ(state.errors.error_log.size(), kErrorLogLimitBytes - 1);
  EXPECT_EQ(state.errors.entries_not_kept, 1);
  EXPECT_EQ(error_log_text(state).substr(kErrorLogLimitBytes - 1), "... und 1 weiterer Fehler\r\n");
}

// The count line writes its number as the report writes numbers.
TEST_F(ErrorLog, CountLineNumbers) {
  const struct {
    std::int64_t not_kept;
    const char* line;
  } rows[] = {
      {4711, "... und 4.711 weitere Fehler\r\n"},
      {1234567, "... und 1.234.567 weitere Fehler\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.not_kept);
    state.errors.error_log = "1. a\r\n";
    state.errors.entries_not_kept = row.not_kept;
    EXPECT_EQ(error_log_text(state), std::string("1. a\r\n") + row.line);
  }
}

}  // namespace
}  // namespace scanwerk
