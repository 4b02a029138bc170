// Whole runs that end in the unexpected-error report.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "errors/error_log.h"
#include "errors/mail_url.h"
#include "errors/report.h"
#include "platform/exit_status.h"
#include "platform/failure.h"
#include "run/los.h"
#include "run/run_outcome.h"
#include "support/hooked_disk.h"
#include "support/scripted.h"
#include "support/temp_tree.h"

namespace scanwerk::testing {
namespace {

TEST(ReportInRun, FailureWhileRegistering) {
  TempTree tree;
  tree.file("bin/scanwerk", 10);
  tree.chmod("bin/scanwerk", 0755);  // only a file that can run is the program
  ScriptedFrontend fe;
  fe.desk.dialog_result = tree.path("bin/scanwerk");
  fe.desk.on_message_box = [](const std::string& text) {
    if (text.rfind("Scanwerk wurde", 0) == 0) throw std::bad_alloc();
  };
  const int status = program_main({}, fe.services(), Settings{"wartung@example.org"});
  EXPECT_EQ(status, 2);
  const auto boxes = fe.calls("message_box|");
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

// A log past its limit costs nothing of the report: in either pass, the run goes on to its
// report, with the first entries kept, a line that counts the rest, the true error count in the
// question and the exit status.
TEST(ReportInRun, ErrorLogPastItsLimitKeepsTheReport) {
  // Deep down with long names: about 3,100 bytes an entry, more than the log keeps.
  std::string deep;
  for (int depth = 0; depth < 12; ++depth) deep += std::string(250, 'v') + "/";
  const int kFiles = 1600;
  TempTree tree;
  for (int i = 0; i < kFiles; ++i) tree.file(deep + std::to_string(i), 1);
  struct Row {
    const char* name;
    bool in_counting_pass;  // the folders fail to list in the counting pass, else the files open
    int exit_status;
  };
  const Row rows[] = {
      {"files that cannot be opened, reading pass", false, 1},
      {"folders that cannot be listed, counting pass, Cancel", true, kExitStopped},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedFrontend fe;
    HookedDisk disk(*fe.disk, fe.clock);
    if (row.in_counting_pass) {
      for (int i = 0; i < kFiles; ++i) tree.folder(deep + "d/" + std::to_string(i));
      disk.refuse_listing = [&](const std::string& pattern) {
        const std::string folder = tree.path(deep + "d/");
        return pattern.rfind(folder, 0) == 0 && pattern != folder + "*.*";
      };
      fe.desk.answers = {kIdCancel};
    } else {
      disk.before_open_read = [](const std::string&) { raise_failure(-2); };
    }
    Services services{disk, fe.clock, fe.window, fe.desk, fe.registry};
    const int status = program_main({tree.root()}, services, Settings{"wartung@example.org"});
    EXPECT_EQ(status, row.exit_status);
    EXPECT_TRUE(fe.calls("message_box|Unerwarteter").empty());
    // The log is the whole clipboard text after Cancel, and follows a line break otherwise.
    const std::string clipboard = "\r\n" + fe.desk.clipboard;
    ASSERT_LT(clipboard.size(), kErrorLogLimitBytes + kTextLimitBytes);
    const std::size_t count_line = clipboard.rfind("\r\n... und ");
    ASSERT_NE(count_line, std::string::npos);
    // The entries kept are the first ones, in order, up to the count line.
    const std::size_t first = clipboard.find("\r\n1. ");
    ASSERT_NE(first, std::string::npos);
    std::size_t kept = 0;
    for (std::size_t at = first + 2; at < count_line; at = clipboard.find("\r\n", at) + 2) {
      ++kept;
      ASSERT_EQ(clipboard.compare(at, std::to_string(kept).size() + 2, std::to_string(kept) + ". "),
                0)
          << "entry " << kept;
    }
    // Every entry is counted: the kept ones and those the line names.
    const int entries = kFiles + (row.in_counting_pass ? 0 : 1);  // the shortfall entry
    const std::string line = clipboard.substr(count_line + 2);
    const int not_kept = entries - static_cast<int>(kept);
    ASSERT_GT(not_kept, 1);
    ASSERT_LT(not_kept, 1000);
    EXPECT_EQ(line.substr(0, line.find("\r\n")),
              "... und " + std::to_string(not_kept) + " weitere Fehler");
    if (row.in_counting_pass) {
      EXPECT_EQ(fe.calls("message_box|1600 Scannfehler passiert!").size(), 1u);
    } else {
      // The result box and the mail question came.
      EXPECT_EQ(fe.calls("message_box|Darf dazu eine EMail").size(), 1u);
    }
  }
}

}  // namespace
}  // namespace scanwerk::testing
