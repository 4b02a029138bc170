// The unexpected-error report, mail_fehler and the mailto: URL.
#include "errors/report.h"

#include <gtest/gtest.h>

#include <string>

#include "errors/mail_url.h"
#include "platform/failure.h"
#include "state/proc.h"
#include "support/hooked_disk.h"
#include "support/scripted.h"

namespace scanwerk::testing {
namespace {

// Runs the report against scripted services: the message box takes its answer from
// fe.desk.answers, a mail hand-over ends up in fe.desk.urls, and the journal keeps the calls in
// order.
class Report : public ::testing::Test {
 protected:
  // Only the disk is wrapped, so that the tests can count how often it is closed; the other
  // services go to the state directly.
  Report()
      : disk(*fe.disk, fe.clock), state(Services{disk, fe.clock, fe.window, fe.desk, fe.registry}) {
    state.run.version_text = "V11.11.1999";
    state.run.line_break = "\r\n";
    state.run.maintainer_address = "wartung@example.org";
  }
  // The order of these three members matters: disk is built from fe, and state from both.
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
    // Cancel answers the mail question, so the journal must end with the message box.
    fe.desk.answers = {kIdCancel};
    state.run.failure_reported = false;
    // The counter runs on across the rows, so each row compares against its value before the call.
    const int closes = disk.closes;
    unexpected_error_report(state, row.number, static_cast<std::int16_t>(row.part));
    // The whole journal is compared, which fixes the order, tone before question, and rules out
    // further calls. The line break appears in it as visible escapes.
    const Journal expected = {"tone|220|9",
                              "message_box|Unerwarteter Programmfehler " + row.quoted +
                                  " passiert!\\r\\nDarf dazu eine EMail an den Programmierer "
                                  "vorbereitet werden?|Scanwerk|33"};
    // Cancel: no hand-over.
    EXPECT_EQ(fe.journal, expected);
    EXPECT_EQ(disk.closes, closes + 1);
    EXPECT_TRUE(state.run.failure_reported);
    // No procedure is left marked as running once the report is done.
    EXPECT_EQ(state.proc_index, 0);
  }
}

TEST_F(Report, MailBodyOnOk) {
  state.run.start_path = "/daten/";
  // The status text goes into the body with its own line break, so it fills two of the body's
  // lines.
  state.display.status_text = "/daten/x.bin\r\n2 MB (2.097.152 Bytes)";
  state.walk.current_file = "/daten/x.bin";
  state.walk.file_size_bytes = 5000000;
  state.read.bytes_left = 1234567;
  fe.desk.answers = {kIdOk};
  unexpected_error_report(state, -13, static_cast<std::int16_t>(Proc::testread));
  // Stops the test before urls[0] is read if no mail was handed over.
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
  // The last body is built with length 12 although only 11 characters are written out: the
  // literal's closing NUL is part of it, so a zero byte has to survive the round trip too.
  const std::string bodies[] = {
      "",
      "Fehler 'Zugriff' bei Datei /a b/c.txt & mehr #1 100%\r\nÄrger über Öl\r\nß~-._",
      std::string("\x01\x7f\xff+=/:;,?@", 12),
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(one_line(body));
    // Emptied for each body, so that urls[0] belongs to the current one.
    fe.desk.urls.clear();
    mail_fehler(state, body);
    ASSERT_EQ(fe.desk.urls.size(), 1u);
    const Mail mail = parse_mail(fe.desk.urls[0]);
    EXPECT_TRUE(mail.well_formed) << fe.desk.urls[0];
    EXPECT_EQ(mail.body, body);
    EXPECT_EQ(mail.subject, "Fehlermeldung in Scanwerk V11.11.1999");
  }
  // An empty body still leaves the "&body=" field in the URL, and spaces in the subject become
  // %20, not "+".
  mail_fehler(state, "");
  EXPECT_EQ(fe.desk.urls.back(),
            "mailto:wartung@example.org?subject=Fehlermeldung%20in%20Scanwerk%20V11.11.1999&body=");
}

TEST(PercentEncode, Bytes) {
  struct Row {
    std::string text, encoded;
  };
  // Letters, digits and "-._~" stay; each other byte becomes "%" and two upper-case hex digits, so
  // the two UTF-8 bytes of "ä" give two escapes. The last row needs its explicit length, as the
  // NUL would otherwise end the string.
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

// The address stands in the URL's address part as RFC 6068 asks; one that would add a recipient
// or a header is left out, and the mail program asks for one.
TEST_F(Report, MaintainerAddress) {
  struct Row {
    std::string address;
    const char* in_url;  // nullptr: refused
  };
  // The address keeps more characters than percent_encode does: "'", "=" and "+" stay as they are,
  // while "#", "%", "/" and brackets are escaped. Refused are the empty address, "?", "&", a comma
  // and control characters.
  const Row rows[] = {
      {"wartung@example.org", "wartung@example.org"},
      {"a.b+c@d-e.example", "a.b+c@d-e.example"},
      {"o'neil!$*=;~@example.org", "o'neil!$*=;~@example.org"},
      {"a#b%c/d@[192.0.2.1]", "a%23b%25c%2Fd@%5B192.0.2.1%5D"},
      {"\"a b\"@c", "%22a%20b%22@c"},
      {"j\xC3\xBCrgen@example.org", "j%C3%BCrgen@example.org"},
      {"", nullptr},
      {"a?cc=x@y", nullptr},
      {"a&body=x", nullptr},
      {"a@b,c@d", nullptr},
      {"a\r\nb@c", nullptr},
      {"a\x7f@c", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(one_line(row.address));
    EXPECT_EQ(maintainer_address_usable(row.address), row.in_url != nullptr);
    state.run.maintainer_address = row.address;
    fe.desk.urls.clear();
    mail_fehler(state, "x");
    ASSERT_EQ(fe.desk.urls.size(), 1u);
    // A refused address leaves its place empty, so the URL starts with "mailto:?subject=" and the
    // mail is still handed over.
    const std::string expected_start =
        "mailto:" + std::string(row.in_url != nullptr ? row.in_url : "") + "?subject=";
    EXPECT_EQ(fe.desk.urls[0].substr(0, expected_start.size()), expected_start);
    // The URL still has exactly its two header fields.
    EXPECT_TRUE(parse_mail(fe.desk.urls[0]).well_formed) << fe.desk.urls[0];
    // parse_mail checks the characters of subject and body only, so the address gets its own
    // check: decoding must give back the configured one.
    if (row.in_url != nullptr) {
      EXPECT_EQ(percent_decode(parse_mail(fe.desk.urls[0]).address), row.address);
    }
  }
}

}  // namespace
}  // namespace scanwerk::testing
