// Names that try to pose as something else, in a whole run on the scripted front end over a
// real tree: a line separator (forges a report line for a Unicode-aware reader), a right-to-left
// override (reorders how the path is shown) and the four characters "\x0A" (taken for an
// escaped line feed unless a backslash shows as "\\").
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run/los.h"
#include "run/run_outcome.h"
#include "support/hooked_disk.h"
#include "support/scripted.h"
#include "support/temp_tree.h"

namespace scanwerk::testing {
namespace {

const std::string kLineSeparator = "\xE2\x80\xA8";
const std::string kRightToLeft = "\xE2\x80\xAE";

TEST(ShownNames, NoNamePosesAsAnotherLineOrAnotherName) {
  TempTree tree;
  // The start folder's name forges a second line of the report after the separator.
  const std::string start = "Start" + kLineSeparator + "2. Es wurden 0 bytes nicht gelesen!";
  tree.file(start + "/gut.txt", 1000);
  tree.file(start + "/rechts" + kRightToLeft + "txt.exe/wie\\x0Aso", 1000);

  ScriptedFrontend fe;
  HookedDisk disk(*fe.disk, fe.clock);
  disk.ms_per_read = 1;
  // The file goes between the listing and the open of the reading pass: one entry names it.
  disk.before_open_read = [](const std::string& path) {
    if (path.find("wie") != std::string::npos) std::filesystem::remove(path);
  };
  fe.desk.answers = {kIdOk, kIdCancel};
  Services services{disk, fe.clock, fe.window, fe.desk, fe.registry};
  const int status = program_main({tree.path(start)}, services, Settings{"wartung@example.org"});

  const std::string shown_start =
      tree.root() + "/Start\\xE2\\x80\\xA82. Es wurden 0 bytes nicht gelesen!/";
  const std::string log = "1. Fehler 'Datei/Directory nicht gefunden' bei Datei " + shown_start +
                          "rechts\\xE2\\x80\\xAEtxt.exe/wie\\\\x0Aso, 1.000/1.000\r\n"
                          "2. Es wurden 1.000 bytes nicht gelesen!\r\n";
  EXPECT_EQ(status, 1);
  const std::string& clipboard = fe.desk.clipboard;
  EXPECT_EQ(clipboard.rfind("Scanwerk V11.11.1999, 24.12.1999, 14:05:09, Pfad=" + shown_start +
                                "\r\n0.98 KB (1.000 Bytes), ",
                            0),
            0u)
      << one_line(clipboard);
  EXPECT_TRUE(clipboard.ends_with(" KB/s total\r\n" + log + "\r\n")) << one_line(clipboard);
  // The result box and the title show the start folder escaped (the journal writes the box's
  // line breaks as "\r\n").
  const std::vector<std::string> boxes = fe.calls("message_box|");
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.front().rfind(
                one_line("message_box|" + shown_start + "\r\n0.98 KB (1.000 Bytes), "), 0),
            0u)
      << one_line(boxes.front());
  EXPECT_EQ(fe.window.title(), "Leses oder lasses: " + shown_start);
  // Not one raw separator or override reaches the front end, in any call.
  for (const std::string& line : fe.journal) {
    EXPECT_EQ(line.find(kLineSeparator), std::string::npos) << one_line(line);
    EXPECT_EQ(line.find(kRightToLeft), std::string::npos) << one_line(line);
  }
}

}  // namespace
}  // namespace scanwerk::testing
