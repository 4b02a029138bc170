// The unexpected-error report, mail_fehler and the mailto: URL.
#include "errors/report.h"

#include <gtest/gtest.h>

#include <cctype>
#include <new>
#include <string>

#include "platform/failure.h"
#include "run/los.h"
#include "run/run_outcome.h"
#include "state/proc.h"
#include "support/hooked_disk.h"
#include "support/scripted.h"
#include "support/temp_tree.h"

namespace scanwerk::testing {
namespace {

// Decodes %HH escapes; anything else stays.
std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound asks for two characters after the sign: "%41" has them and becomes "A", while a
    // trailing "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      // With the loop's own step this passes the whole escape, so decoded text is not decoded
      // again: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A URL that parse_mail cannot split comes back as this default: empty fields and well_formed
// false.
struct Mail {
  std::string address, subject, body;
  bool well_formed = false;
};

// Splits mailto:<address>?subject=<s>&body=<b>; well_formed tells whether the URL holds only
// unreserved characters and %HH escapes with upper-case digits in its two fields, and exactly
// one "?" and one "&".
Mail parse_mail(const std::string& url) {
  Mail mail;
  const std::string scheme = "mailto:";
  const std::size_t question = url.find('?');
  const std::size_t amp = url.find("&body=");
  if (url.rfind(scheme, 0) != 0 || question == std::string::npos || amp == std::string::npos) {
    return mail;
  }
  if (url.compare(question, 9, "?subject=") != 0) return mail;
  mail.address = url.substr(scheme.size(), question - scheme.size());
  // 9 is the length of "?subject=" and 6 that of "&body=". In mailto:a@b?subject=S&body=B the
  // question mark is at 10 and the ampersand at 20, so the subject is the 20 - 10 - 9 = 1
  // character at 19 and the body starts at 26.
  const std::string subject = url.substr(question + 9, amp - question - 9);
  const std::string body = url.substr(amp + 6);
  // Only an "&" after the body mark is looked for here; one inside the subject is not an
  // unreserved character and fails in the loop below.
  mail.well_formed = url.find('?', question + 1) == std::string::npos &&
                     url.find('&', amp + 1) == std::string::npos;
  // Checks the raw fields, before decoding hides how they were written. The loop can only take
  // well_formed away, never give it back.
  for (const std::string* field : {&subject, &body}) {
    for (std::size_t i = 0; i < field->size(); ++i) {
      const char c = (*field)[i];
      // The cast matters: isalnum is undefined for negative values, which bytes above 127 can be
      // where char is signed.
      const bool unreserved = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                              c == '_' || c == '~';
      if (c == '%') {
        const std::string digits = "0123456789ABCDEF";
        // Stricter than percent_decode, which also reads lower-case digits: "%c3" decodes but is
        // not well formed, and neither is an escape cut off at the end of the field.
        const bool hex = i + 2 < field->size() &&
                         digits.find((*field)[i + 1]) != std::string::npos &&
                         digits.find((*field)[i + 2]) != std::string::npos;
        mail.well_formed = mail.well_formed && hex;
        i += 2;
      } else {
        mail.well_formed = mail.well_formed && unreserved;
      }
    }
  }
  // Decoding comes after the split, so a "%26" in the body turns into "&" without being taken for
  // a separator.
  mail.subject = percent_decode(subject);
  mail.body = percent_decode(body);
  return mail;
}

// Gives the tests a state whose disk calls go through the hooked disk, which counts closes. The
// order of the members is binding: disk is built from fe, and state from both, and members are
// initialised as declared.
class Report : public ::testing::Test {
 protected:
  Report()
      : disk(*fe.disk, fe.clock), state(Services{disk, fe.clock, fe.window, fe.desk, fe.registry}) {
    state.run.version_text = "V11.11.1999";
    state.run.line_break = "\r\n";
    state.run.maintainer_address = "wartung@example.org";
  }
  ScriptedFrontend fe;
  HookedDisk disk;
  RunState state;
};

TEST_F(Report, QuestionNamesErrorAndPart) {
  struct Row {
    const char* name;
    std::int32_t number;
    Proc part;
    std::string quoted;
  };
  // The number picks the error text and the part gives the name. The rows do not set
  // state.proc_index, so the part in the question must come from the argument. 6 stands for
  // numbers that have no text of their own and get the general one.
  const Row rows[] = {
      {"log beyond its limit", 14, Proc::add_fehler,
       "'Ausdruck zu komplex' in Programmteil 'add_fehler'"},
      {"clipboard in los", 67, Proc::los, "'Kann Clipboard nicht öffnen' in Programmteil 'los'"},
      {"memory in chk_reg", -12, Proc::chk_reg, "'Speicher voll' in Programmteil 'chk_reg'"},
      {"the walk", -13, Proc::rek_fsfirst_next,
       "'Zugriff nicht möglich' in Programmteil 'rek_fsfirst_next'"},
      {"a number without text", 6, Proc::Reg_Key_Enter,
       "'Unbekannte Fehler-Nr.' in Programmteil 'Reg_Key_Enter'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fe.journal.clear();
    fe.desk.answers = {kIdCancel};
    // The report before has set this flag, so it is put back for every row to start alike.
    state.run.failure_reported = false;
    const int closes = disk.closes;
    unexpected_error_report(state, row.number, static_cast<std::int16_t>(row.part));
    // The whole journal is compared, so any further recorded call, such as a hand-over to the mail
    // program, would fail the row. The journal holds line breaks as the visible characters \r\n,
    // hence the doubled backslashes.
    const Journal expected = {"tone|220|9",
                              "message_box|Unerwarteter Programmfehler " + row.quoted +
                                  " passiert!\\r\\nDarf dazu eine EMail an den Programmierer "
                                  "vorbereitet werden?|Scanwerk|33"};
    // Cancel: no hand-over.
    EXPECT_EQ(fe.journal, expected);
    // The count runs on through the rows, so only the difference tells that this report closed
    // once.
    EXPECT_EQ(disk.closes, closes + 1);
    EXPECT_TRUE(state.run.failure_reported);
    EXPECT_EQ(state.proc_index, 0);
  }
}

TEST_F(Report, MailBodyOnOk) {
  state.run.start_path = "/daten/";
  // The status text brings its own line break, which must reach the body unchanged between the
  // start path and the file line.
  state.display.status_text = "/daten/x.bin\r\n2 MB (2.097.152 Bytes)";
  state.walk.current_file = "/daten/x.bin";
  state.walk.file_size_bytes = 5000000;
  state.read.bytes_left = 1234567;
  fe.desk.answers = {kIdOk};
  unexpected_error_report(state, -13, static_cast<std::int16_t>(Proc::testread));
  ASSERT_EQ(fe.desk.urls.size(), 1u);
  const Mail mail = parse_mail(fe.desk.urls[0]);
  EXPECT_TRUE(mail.well_formed) << fe.desk.urls[0];
  EXPECT_EQ(mail.address, "wartung@example.org");
  EXPECT_EQ(mail.subject, "Fehlermeldung in Scanwerk V11.11.1999");
  EXPECT_EQ(mail.body,
            "'Zugriff nicht möglich' in Programmteil 'testread'\r\nVerzeichnis: /daten/\r\n"
            "/daten/x.bin\r\n2 MB (2.097.152 Bytes)\r\n/daten/x.bin, Dateilänge: 5.000.000, noch "
            "zu lesen: 1.234.567");
}

TEST_F(Report, BodyRoundTripsThroughTheUrl) {
  // The last text is given the length 12: eleven written characters and the closing zero byte of
  // the literal, so a zero byte has to survive the round trip too.
  const std::string bodies[] = {
      "",
      "Fehler 'Zugriff' bei Datei /a b/c.txt & mehr #1 100%\r\nÄrger über Öl\r\nß~-._",
      std::string("\x01\x7f\xff+=/:;,?@", 12),
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(one_line(body));
    fe.desk.urls.clear();
    mail_fehler(state, body);
    ASSERT_EQ(fe.desk.urls.size(), 1u);
    const Mail mail = parse_mail(fe.desk.urls[0]);
    EXPECT_TRUE(mail.well_formed) << fe.desk.urls[0];
    EXPECT_EQ(mail.body, body);
    EXPECT_EQ(mail.subject, "Fehlermeldung in Scanwerk V11.11.1999");
  }
  // An empty body still keeps its "&body=" part. Comparing the literal URL also catches a mistake
  // that encoder and decoder might share.
  mail_fehler(state, "");
  EXPECT_EQ(fe.desk.urls.back(),
            "mailto:wartung@example.org?subject=Fehlermeldung%20in%20Scanwerk%20V11.11.1999&body=");
}

TEST(PercentEncode, Bytes) {
  struct Row {
    std::string text, encoded;
  };
  // Encoding works byte by byte: "ä" is two bytes in UTF-8 and gives two escapes. The last row
  // needs its explicit length, or the string would end at the zero byte.
  const Row rows[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {" ", "%20"},
      {"\r\n", "%0D%0A"},
      {"'&#%?=+/", "%27%26%23%25%3F%3D%2B%2F"},
      {"ä", "%C3%A4"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(one_line(row.text));
    EXPECT_EQ(percent_encode(row.text), row.encoded);
  }
}

// An address that would change the URL's parts is left out: the mail program asks for one.
TEST_F(Report, MaintainerAddress) {
  struct Row {
    std::string address;
    bool usable;
  };
  // The address enters the URL unencoded, so "?", "&", "#", "%", blanks and control characters
  // rule it out, while "+" may stay.
  const Row rows[] = {
      {"wartung@example.org", true},
      {"a.b+c@d-e.example", true},
      {"", false},
      {"a?cc=x@y", false},
      {"a&body=x", false},
      {"a#b", false},
      {"a%40b", false},
      {"a b@c", false},
      {"a\r\nb@c", false},
      {"a\x7f@c", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(one_line(row.address));
    EXPECT_EQ(maintainer_address_usable(row.address), row.usable);
    state.run.maintainer_address = row.address;
    fe.desk.urls.clear();
    mail_fehler(state, "x");
    ASSERT_EQ(fe.desk.urls.size(), 1u);
    // Comparing up to and including "?subject=" also fixes where the address ends; an unusable one
    // leaves "mailto:?subject=".
    const std::string expected_start = "mailto:" + (row.usable ? row.address : "") + "?subject=";
    EXPECT_EQ(fe.desk.urls[0].substr(0, expected_start.size()), expected_start);
  }
}

// Whole runs that end in the report.
TEST(ReportInRun, FailureWhileRegistering) {
  TempTree tree;
  tree.file("bin/scanwerk", 10);
  ScriptedFrontend fe;
  fe.desk.dialog_result = tree.path("bin/scanwerk");
  fe.desk.on_message_box = [](const std::string& text) {
    // Throws only for the box that begins with these words, so the report's own question, shown
    // through the same hook, gets through.
    if (text.rfind("Scanwerk wurde", 0) == 0) throw std::bad_alloc();
  };
  const int status = program_main({}, fe.services(), Settings{"wartung@example.org"});
  EXPECT_EQ(status, 2);
  const auto boxes = fe.calls("message_box|");
  // The box that throws is recorded as well, so the report's question is the second.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1],
            "message_box|Unerwarteter Programmfehler 'Speicher voll' in Programmteil 'chk_reg' "
            "passiert!\\r\\nDarf dazu eine EMail an den Programmierer vorbereitet "
            "werden?|Scanwerk|33");
  ASSERT_EQ(fe.desk.urls.size(), 1u);
  // Before the walk met a file: the last line begins with an empty file name.
  EXPECT_EQ(parse_mail(fe.desk.urls[0]).body,
            "'Speicher voll' in Programmteil 'chk_reg'\r\nVerzeichnis: " +
                tree.path("bin/scanwerk") + "\r\n\r\n, Dateilänge: 0, noch zu lesen: 0");
}

// Unlistable folders fill the error log in the counting pass until add_fehler refuses.
TEST(ReportInRun, ErrorLogBeyondItsLimit) {
  TempTree tree;
  const std::string long_name(200, 'v');
  // The names are 201 to 203 bytes long and come to 30,340 bytes for the 150 folders, so few
  // entries are enough to make a long log.
  for (int i = 0; i < 150; ++i) tree.folder(long_name + std::to_string(i));
  ScriptedFrontend fe;
  HookedDisk disk(*fe.disk, fe.clock);
  // Only the root itself may be listed; that is how the walk meets the folders, each of which then
  // fails.
  disk.refuse_listing = [&](const std::string& pattern) { return pattern != tree.path("*.*"); };
  fe.desk.answers = {kIdCancel};
  Services services{disk, fe.clock, fe.window, fe.desk, fe.registry};
  const int status = program_main({tree.root()}, services, Settings{"wartung@example.org"});
  EXPECT_EQ(status, 2);
  const auto lines = story(fe.journal);
  // Guards the index below, which would wrap around with fewer than two lines. The tone and the
  // question must be the last things the run does.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "tone|220|9");
  EXPECT_EQ(lines.back(),
            "message_box|Unerwarteter Programmfehler 'Ausdruck zu komplex' in Programmteil "
            "'add_fehler' passiert!\\r\\nDarf dazu eine EMail an den Programmierer vorbereitet "
            "werden?|Scanwerk|33");
  EXPECT_TRUE(fe.desk.urls.empty());
  // After Cancel neither a mail is prepared nor the clipboard touched.
  EXPECT_TRUE(fe.calls("clipboard_clear").empty());
}

}  // namespace
}  // namespace scanwerk::testing
