// Whole runs that end in the unexpected-error report.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "errors/mail_url.h"
#include "errors/report.h"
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

// Unlistable folders fill the error log in the counting pass until add_fehler refuses.
TEST(ReportInRun, ErrorLogBeyondItsLimit) {
  TempTree tree;
  const std::string long_name(200, 'v');
  for (int i = 0; i < 150; ++i) tree.folder(long_name + std::to_string(i));
  ScriptedFrontend fe;
  HookedDisk disk(*fe.disk, fe.clock);
  disk.refuse_listing = [&](const std::string& pattern) { return pattern != tree.path("*.*"); };
  fe.desk.answers = {kIdCancel};
  Services services{disk, fe.clock, fe.window, fe.desk, fe.registry};
  const int status = program_main({tree.root()}, services, Settings{"wartung@example.org"});
  EXPECT_EQ(status, 2);
  const auto lines = story(fe.journal);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "tone|220|9");
  EXPECT_EQ(lines.back(),
            "message_box|Unerwarteter Programmfehler 'Ausdruck zu komplex' in Programmteil "
            "'add_fehler' passiert!\\r\\nDarf dazu eine EMail an den Programmierer vorbereitet "
            "werden?|Scanwerk|33");
  EXPECT_TRUE(fe.desk.urls.empty());
  EXPECT_TRUE(fe.calls("clipboard_clear").empty());
}

}  // namespace
}  // namespace scanwerk::testing
