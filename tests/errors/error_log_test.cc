#include "errors/error_log.h"

#include <gtest/gtest.h>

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

TEST_F(ErrorLog, ProcedureNamesByIndex) {
  const char* names[] = {
      "los",       "rek_dir",    "rek_fsfirst_next", "testread", "grafik",        "py", "zeit_term",
      "punktzahl", "sec_2_time", "add_fehler",       "chk_reg",  "Reg_Key_Enter", "err"};
  for (int i = 1; i <= 13; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(procedure_name(static_cast<std::int16_t>(i)), names[i - 1]);
  }
  EXPECT_EQ(procedure_name(0), "");
  EXPECT_EQ(procedure_name(14), "");
  EXPECT_EQ(procedure_name(-1), "");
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

// The log holds at most 32,760 bytes: the entry that reaches the limit exactly is taken, the
// next one fails with 14, adds nothing and names add_fehler as the failing part.
TEST_F(ErrorLog, LimitOf32760Bytes) {
  // "1. " + text + CR LF = 32,760 bytes.
  const std::string text(kTextLimitBytes - 5, 'x');
  add_fehler(state, text);
  ASSERT_EQ(state.errors.error_log.size(), kTextLimitBytes);

  state.proc_index = static_cast<std::int16_t>(Proc::testread);
  try {
    add_fehler(state, "");
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number, 14);
  }
  EXPECT_EQ(state.errors.error_log.size(), kTextLimitBytes);
  EXPECT_EQ(state.errors.error_count, 1);
  EXPECT_EQ(frontend.calls("tone").size(), 1u);
  EXPECT_EQ(state.proc_index, static_cast<std::int16_t>(Proc::testread));
  EXPECT_EQ(take_failing_part(state), static_cast<std::int16_t>(Proc::add_fehler));

  // One byte short of the limit: the one-byte-too-long entry is refused as well.
  state.errors.error_log.clear();
  state.errors.error_count = 0;
  add_fehler(state, std::string(kTextLimitBytes - 6, 'x'));
  EXPECT_THROW(add_fehler(state, "y"), Failure);
  EXPECT_EQ(state.errors.error_log.size(), kTextLimitBytes - 1);
}

}  // namespace
}  // namespace scanwerk
