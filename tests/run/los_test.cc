// Whole runs of program_main on the scripted front end over real temporary trees.
#include "run/los.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "errors/report.h"
#include "platform/exit_status.h"
#include "platform/failure.h"
#include "run/run_outcome.h"
#include "support/hooked_disk.h"
#include "support/scripted.h"
#include "support/temp_tree.h"
#include "support/unprivileged.h"

namespace scanwerk::testing {
namespace {

// The path follows directly after "Pfad=". In the expected clipboards it is the first line of the
// status text, so a run that read nothing has an empty status and leaves "Pfad=" without a path.
const std::string kHeader = "Scanwerk V11.11.1999, 24.12.1999, 14:05:09, Pfad=";
// The end of the result box's journal line: its title and flags. The status text goes in front.
// When nothing was read that text is empty, and the expected line is "message_box|" followed
// directly by this.
const std::string kResultCaption = "|Scanwerk: (Daten auch im Clipbrd)|0";
const std::string kMailQuestion =
    "message_box|Darf dazu eine EMail an den Programmierer vorbereitet werden?\r\nWenn ja, dann "
    "bitte den Inhalt des Clipboardes (mit Strg V) als Mailtext einfügen.|Scanwerk|33";
// After logged errors the body stays empty, because the question above asks the user to paste the
// clipboard there. When the clipboard itself failed, the expected line continues with the
// percent-encoded report instead.
const std::string kMailUrl =
    "shell_execute|mailto:wartung@example.org?subject=Fehlermeldung%20in%20Scanwerk%20V11.11."
    "1999&body=";
// The first two numbers are the size of the desktop and the last two the client area asked for, as
// the test of the window's position shows with a desktop of 1280 x 1024.
const std::string kWindow = "open_window|1920|1080|400|156";
const std::string kRegistration =
    "message_box|Scanwerk wurde erfolgreich in Ihre Registrierung eingetragen!\r\n\r\nSie können "
    "ab sofort ein Verzeichnis auch testlesen lassen, in dem Sie darauf\r\nein Rechtsklick "
    "machen und im Kontextmenü den Punkt 'Testlesen' anwählen.|Scanwerk-Registrierung|64";

// A function because the dialog line ends in the working folder, which is known only at run time.
// The rows below call it while the table is initialised, so the folder must not change between
// then and the run.
std::string dialog_line() {
  return "file_open_dialog|Scanwerk V11.11.1999: Ein Verzeichnis zum Testlesen auswählen:|*.*|"
         "egal|" +
         std::filesystem::current_path().string();
}

// a.txt (1,000 bytes) and sub/b.txt (3,000 bytes): 4,000 bytes in two reads of 1 ms each.
void small_tree(const TempTree& tree) {
  // The two files lie on different levels, so a correct sum also shows that the walk went down
  // into sub.
  tree.file("a.txt", 1000);
  tree.file("sub/b.txt", 3000);
}
// 4,000 / 1,024 = 3.906, shown as 3.91 KB. 4,000 bytes in 2 ms are 2,000,000 bytes/s, and divided
// by 1,024 that gives 1953 KB/s. The one folder counted is sub; the start folder itself does not
// count.
const std::string kSmallStatus =
    "{root}/\r\n3.91 KB (4.000 Bytes), 00:00:00 h\r\n2 Dateien, 1 Ordner\r\n1953 KB/s total";
// The bar's argument grows with the rate: in this table 977 KB/s goes with 5, 1465 with 8 and 1953
// with 11, while rates up to 98 KB/s go with 0.
const std::string kSmallResult =
    "message_box|" + kSmallStatus + "\r\n" + rate_bar_text(11) + " 20.000" + kResultCaption;
// The story of a run without errors: the 880 tone comes before the result box, and the clipboard
// is filled after the window has closed. Calls such as set_title or move_window are not part of a
// story; the test of the window's position checks them in the journal itself.
const std::vector<std::string> kSmallStory = {
    kWindow,      "clear_white",  "clipboard_clear",   "tone|880|4",
    kSmallResult, "close_window", "clipboard_set_text"};
// The first line end closes the status and the second closes the log, which is empty here.
// Numbered log entries, each with a line end of its own, would stand between the two.
const std::string kSmallClipboard = kHeader + kSmallStatus + "\r\n\r\n";

// The entry carries its own line end, so the printed log adds one more. After Cancel the clipboard
// holds the bare entry, without the header.
const std::string kMissingEntry = "1. {root}/nichtda/ ist kein lesbares Verzeichnis!\r\n";

// One row of the table: how the tree is made, how the program is called, what happens during the
// run and what must come out. WholeRun::run() uses the inputs, TableOfRuns compares the rest.
struct RunCase {
  const char* name;
  // Called before the script and before the program starts. A plain function pointer, so a lambda
  // given here cannot capture anything and has to work through its parameter.
  void (*build)(const TempTree& tree);
  std::vector<std::string> args;  // "{root}" stands for the tree's folder
  // Script of the run: answers, events, faults; may be null.
  void (*script)(ScriptedFrontend& fe, HookedDisk& disk, const TempTree& tree);
  // The expected calls in order. "{root}" is replaced here too, and line breaks may be written as
  // they are, since the test passes each entry through one_line.
  std::vector<std::string> story;
  // The clipboard's content at the end of the run. The story names clipboard_set_text without its
  // text, so a wrong text is noticed through this field.
  std::string clipboard;
  // In this table 0 is a run without errors, 1 one with logged errors, 2 the unexpected-error
  // report and 14 the failure outside the run. A stopped run gives kExitStopped.
  int exit_status;
  // The registry values expected after the run. Compared for every row, so a row that leaves this
  // out demands that nothing was written.
  std::map<std::string, std::string> registry = {};
};

// For rows whose start path does not exist: the tree's root stays empty.
void no_tree(const TempTree&) {}

// The initialisers use the strings and dialog_line() above. Objects of one source file are
// initialised in the order of their definitions, so the table has to stay below them.
const RunCase kRunCases[] = {
    {"existing folder without final slash",
     small_tree,
     {"{root}"},
     nullptr,
     kSmallStory,
     kSmallClipboard,
     0},
    {"a file: its folder is tested",
     small_tree,
     {"{root}/a.txt"},
     nullptr,
     kSmallStory,
     kSmallClipboard,
     0},
    {"a missing folder: its parent is tested",
     small_tree,
     {"{root}/nichtda"},
     nullptr,
     kSmallStory,
     kSmallClipboard,
     0},
    {"dialog confirmed with the preset name",
     small_tree,
     {},
     [](ScriptedFrontend& fe, HookedDisk&, const TempTree& tree) {
       // small_tree makes no "egal", so the chosen path does not exist and its parent, the root,
       // is tested, just as for a missing folder on the command line.
       fe.desk.dialog_result = tree.path("egal");
     },
     {dialog_line(), kWindow, "clear_white", "clipboard_clear", "tone|880|4", kSmallResult,
      "close_window", "clipboard_set_text"},
     kSmallClipboard,
     0},
    // The shell split a path with a blank; the parts are joined again.
    {"arguments joined with single blanks",
     [](const TempTree& tree) { tree.file("my docs/a.txt", 1000); },
     {"{root}/my", "docs"},
     nullptr,
     {kWindow, "clear_white", "clipboard_clear", "tone|880|4",
      "message_box|{root}/my docs/\r\n0.98 KB (1.000 Bytes), 00:00:00 h\r\n1 Dateien, 0 "
      "Ordner\r\n977 KB/s total\r\n" +
          rate_bar_text(5) + " 20.000" + kResultCaption,
      "close_window", "clipboard_set_text"},
     kHeader + "{root}/my docs/\r\n0.98 KB (1.000 Bytes), 00:00:00 h\r\n1 Dateien, 0 Ordner\r\n977 "
               "KB/s total\r\n\r\n",
     0},
    {"dialog cancelled: nothing shown",
     small_tree,
     {},
     [](ScriptedFrontend& fe, HookedDisk&, const TempTree&) { fe.desk.dialog_result = ""; },
     {dialog_line()},
     "",
     0},
    {"missing folder with final slash, OK, mail",
     no_tree,
     {"{root}/nichtda/"},
     [](ScriptedFrontend& fe, HookedDisk&, const TempTree&) {
       // Answers in the order of the boxes: go on after the counting errors, close the result box,
       // prepare the mail. The last OK is what leads to the shell_execute line.
       fe.desk.answers = {kIdOk, kIdOk, kIdOk};
     },
     {kWindow, "clear_white", "tone|220|1", "clipboard_clear", "tone|220|9", "clear_white",
      "print_text|" + kMissingEntry + "\r\n",
      "message_box|1 Scannfehler passiert!\r\nTrotzdem weitermachen?\r\n(Daten auch im "
      "Clipbrd)|Scanwerk|33",
      "tone|220|1",
      // Nothing was read: the status text is empty and the window closes. The log opens the
      // standard window with the last title.
      "close_window", "open_standard_window|Leses oder lasses: {root}/nichtda/",
      "print_text|" + kMissingEntry + "\r\n", "tone|220|9", "message_box|" + kResultCaption,
      "close_window", "clipboard_set_text", kMailQuestion, kMailUrl},
     kHeader + "\r\n" + kMissingEntry + "\r\n",
     1},
    {"counting errors answered with Cancel",
     no_tree,
     {"{root}/nichtda/"},
     [](ScriptedFrontend& fe, HookedDisk&, const TempTree&) { fe.desk.answers = {kIdCancel}; },
     {kWindow, "clear_white", "tone|220|1", "clipboard_clear", "tone|220|9", "clear_white",
      "print_text|" + kMissingEntry + "\r\n",
      "message_box|1 Scannfehler passiert!\r\nTrotzdem weitermachen?\r\n(Daten auch im "
      "Clipbrd)|Scanwerk|33",
      "clipboard_set_text"},
     kMissingEntry,
     // Stopped before the reading pass: errors were logged and nothing was read.
     kExitStopped},
    {"own executable chosen in the dialog: registered",
     [](const TempTree& tree) {
       // The ten bytes matter in the next row, where the same file is read: 10 / 1,024 is shown as
       // 0.01 KB, and 10 bytes in 1 ms make 9.8 KB/s, shown as 10.
       tree.file("bin/scanwerk", 10);
       tree.chmod("bin/scanwerk", 0755);
     },
     {},
     [](ScriptedFrontend& fe, HookedDisk&, const TempTree& tree) {
       // Choosing the program itself ends the run after the registration box: no window is opened,
       // the clipboard stays empty and the status is 0.
       fe.desk.dialog_result = tree.path("bin/scanwerk");
     },
     {dialog_line(), kRegistration},
     "",
     0,
     {{"folder\\shell\\scanwerk", "Testlesen"},
      {"folder\\shell\\scanwerk\\command", "{root}/bin/scanwerk %1"}}},
    {"own executable, registration fails: its folder is tested",
     [](const TempTree& tree) {
       tree.file("bin/scanwerk", 10);
       tree.chmod("bin/scanwerk", 0755);
     },
     {},
     [](ScriptedFrontend& fe, HookedDisk&, const TempTree& tree) {
       fe.desk.dialog_result = tree.path("bin/scanwerk");
       // The second of the two keys fails after the first was written. Nothing is taken back and
       // no success box appears; the run goes on with the folder of the chosen file.
       fe.registry.failing_keys = {"folder\\shell\\scanwerk\\command"};
     },
     {dialog_line(), kWindow, "clear_white", "clipboard_clear", "tone|880|4",
      "message_box|{root}/bin/\r\n0.01 KB (10 Bytes), 00:00:00 h\r\n1 Dateien, 0 Ordner\r\n10 "
      "KB/s total\r\n" +
          rate_bar_text(0) + " 20.000" + kResultCaption,
      "close_window", "clipboard_set_text"},
     kHeader + "{root}/bin/\r\n0.01 KB (10 Bytes), 00:00:00 h\r\n1 Dateien, 0 Ordner\r\n10 KB/s "
               "total\r\n\r\n",
     0,
     // The first key stays written.
     {{"folder\\shell\\scanwerk", "Testlesen"}}},
    // A folder of the program's name is no program: it is tested as a folder.
    {"folder named scanwerk chosen in the dialog: tested",
     [](const TempTree& tree) { tree.file("bin/scanwerk/a.txt", 10); },
     {},
     [](ScriptedFrontend& fe, HookedDisk&, const TempTree& tree) {
       // Same name and place as in the rows above, but a folder this time, so no registry value
       // may appear and the folder itself is the start path.
       fe.desk.dialog_result = tree.path("bin/scanwerk");
     },
     {dialog_line(), kWindow, "clear_white", "clipboard_clear", "tone|880|4",
      "message_box|{root}/bin/scanwerk/\r\n0.01 KB (10 Bytes), 00:00:00 h\r\n1 Dateien, 0 "
      "Ordner\r\n10 KB/s total\r\n" +
          rate_bar_text(0) + " 20.000" + kResultCaption,
      "close_window", "clipboard_set_text"},
     kHeader + "{root}/bin/scanwerk/\r\n0.01 KB (10 Bytes), 00:00:00 h\r\n1 Dateien, 0 "
               "Ordner\r\n10 KB/s total\r\n\r\n",
     0},
    {"own executable on the command line: no registration",
     [](const TempTree& tree) { tree.file("bin/scanwerk", 10); },
     {"{root}/bin/scanwerk"},
     nullptr,
     {kWindow, "clear_white", "clipboard_clear", "tone|880|4",
      "message_box|{root}/bin/\r\n0.01 KB (10 Bytes), 00:00:00 h\r\n1 Dateien, 0 Ordner\r\n10 "
      "KB/s total\r\n" +
          rate_bar_text(0) + " 20.000" + kResultCaption,
      "close_window", "clipboard_set_text"},
     kHeader + "{root}/bin/\r\n0.01 KB (10 Bytes), 00:00:00 h\r\n1 Dateien, 0 Ordner\r\n10 KB/s "
               "total\r\n\r\n",
     0},
    // Three blocks; the first takes 1 s, the graph step after it takes the key press. The abort
    // counts as no error (880 Hz, no mail question), but the run has its own exit status.
    {"user abort: shortfall logged, no error, exit status of a stopped run",
     [](const TempTree& tree) { tree.file("big.bin", 3 * 64512); },
     {"{root}"},
     [](ScriptedFrontend& fe, HookedDisk& disk, const TempTree&) {
       // Replaces the 1 ms that run() sets before the script. At that pace the three blocks would
       // be read before a graph step is due, and the key press would come too late to stop
       // anything.
       disk.ms_per_read = 1000;
       // The stop leaves one block read: 193,536 - 64,512 = 129,024 bytes are missing, which is
       // the shortfall in the log.
       fe.window.events = {WindowEvent::kKeyPress};
     },
     {kWindow, "clear_white", "clipboard_clear", "clear|7", "tone|220|1", "tone|880|4",
      "message_box|{root}/\r\n63 KB (64.512 Bytes), 00:00:01 h\r\n1 Dateien, 0 Ordner\r\n63 "
      "KB/s total\r\n" +
          rate_bar_text(0) + " 20.000" + kResultCaption,
      "close_window", "clipboard_set_text"},
     kHeader + "{root}/\r\n63 KB (64.512 Bytes), 00:00:01 h\r\n1 Dateien, 0 Ordner\r\n63 KB/s "
               "total\r\n1. Es wurden 129.024 bytes nicht gelesen!\r\n\r\n",
     kExitStopped},
    {"nothing to read: empty file and empty folder",
     [](const TempTree& tree) {
       // Neither entry yields a byte, so the result box is empty and the window closes before the
       // tone. It still counts as success, with the 880 tone and status 0.
       tree.file("leer.txt", 0);
       tree.folder("leer");
     },
     {"{root}"},
     nullptr,
     {kWindow, "clear_white", "clipboard_clear", "close_window", "tone|880|4",
      "message_box|" + kResultCaption, "clipboard_set_text"},
     kHeader + "\r\n\r\n",
     0},
    // The file goes between the listing and the open of the reading pass.
    {"nothing readable: file gone before it is opened",
     [](const TempTree& tree) { tree.file("a.txt", 1000); },
     {"{root}"},
     [](ScriptedFrontend& fe, HookedDisk& disk, const TempTree&) {
       // The counting pass has already added the 1,000 bytes when the file goes. That is why two
       // entries follow, one for the failed open and one for the shortfall.
       disk.before_open_read = [](const std::string& path) { std::filesystem::remove(path); };
       // Two answers are enough here: the counting pass found no error and so asks nothing. OK
       // closes the result box, Cancel declines the mail, and no shell_execute follows.
       fe.desk.answers = {kIdOk, kIdCancel};
     },
     {kWindow, "clear_white", "clipboard_clear", "tone|220|1", "close_window", "tone|220|1",
      "open_standard_window|Leses oder lasses: {root}/",
      "print_text|1. Fehler 'Datei/Directory nicht gefunden' bei Datei {root}/a.txt, "
      "1.000/1.000\r\n2. Es wurden 1.000 bytes nicht gelesen!\r\n\r\n",
      "tone|220|9", "message_box|" + kResultCaption, "close_window", "clipboard_set_text",
      kMailQuestion},
     kHeader + "\r\n1. Fehler 'Datei/Directory nicht gefunden' bei Datei {root}/a.txt, "
               "1.000/1.000\r\n2. Es wurden 1.000 bytes nicht gelesen!\r\n\r\n",
     1},
    {"file grew between the passes: negative shortfall is an error",
     [](const TempTree& tree) { tree.file("a.txt", 1000); },
     {"{root}"},
     [](ScriptedFrontend& fe, HookedDisk& disk, const TempTree& tree) {
       // The first listing of the root belongs to the counting pass, the second to the reading
       // pass. Growing the file just before the second makes 1,000 bytes counted and 1,500 read, a
       // shortfall of -500. The reference to the tree stays valid because the test keeps the tree
       // until the run is over.
       disk.before_find_first = [&tree](const std::string& pattern, int call) {
         if (pattern == tree.path("*.*") && call == 2) tree.grow("a.txt", 500);
       };
       fe.desk.answers = {kIdOk, kIdCancel};
     },
     {kWindow, "clear_white", "clipboard_clear", "tone|220|1", "clear|7",
      "print_text|1. Es wurden -500 bytes nicht gelesen!\r\n\r\n", "tone|220|9",
      "message_box|{root}/\r\n1.46 KB (1.500 Bytes), 00:00:00 h\r\n1 Dateien, 0 "
      "Ordner\r\n1465 KB/s total\r\n" +
          rate_bar_text(8) + " 20.000" + kResultCaption,
      "close_window", "clipboard_set_text", kMailQuestion},
     kHeader + "{root}/\r\n1.46 KB (1.500 Bytes), 00:00:00 h\r\n1 Dateien, 0 Ordner\r\n1465 KB/s "
               "total\r\n1. Es wurden -500 bytes nicht gelesen!\r\n\r\n",
     1},
    // Nothing counted, yet something read.
    {"file grew from empty",
     [](const TempTree& tree) { tree.file("a.txt", 0); },
     {"{root}"},
     [](ScriptedFrontend& fe, HookedDisk& disk, const TempTree& tree) {
       // Here 0 bytes are counted and 100 read. The full result text is expected, unlike in the
       // row with the empty file, so what decides is the bytes read, not the bytes counted.
       disk.before_find_first = [&tree](const std::string& pattern, int call) {
         if (pattern == tree.path("*.*") && call == 2) tree.grow("a.txt", 100);
       };
       fe.desk.answers = {kIdOk, kIdCancel};
     },
     {kWindow, "clear_white", "clipboard_clear", "tone|220|1", "clear|7",
      "print_text|1. Es wurden -100 bytes nicht gelesen!\r\n\r\n", "tone|220|9",
      "message_box|{root}/\r\n0.1 KB (100 Bytes), 00:00:00 h\r\n1 Dateien, 0 Ordner\r\n98 "
      "KB/s total\r\n" +
          rate_bar_text(0) + " 20.000" + kResultCaption,
      "close_window", "clipboard_set_text", kMailQuestion},
     kHeader + "{root}/\r\n0.1 KB (100 Bytes), 00:00:00 h\r\n1 Dateien, 0 Ordner\r\n98 KB/s "
               "total\r\n1. Es wurden -100 bytes nicht gelesen!\r\n\r\n",
     1},
    // The clipboard fails at the end: the unexpected-error report names los, the mail body
    // carries the extended status text and the last file.
    {"clipboard cannot be opened: unexpected-error report",
     small_tree,
     {"{root}"},
     [](ScriptedFrontend& fe, HookedDisk&, const TempTree&) { fe.desk.clipboard_fails = true; },
     {kWindow, "clear_white", "clipboard_clear", "tone|880|4", kSmallResult, "close_window",
      "tone|220|9",
      "message_box|Unerwarteter Programmfehler 'Kann Clipboard nicht öffnen' in Programmteil "
      "'los' passiert!\r\nDarf dazu eine EMail an den Programmierer vorbereitet "
      "werden?|Scanwerk|33",
      kMailUrl + percent_encode("'Kann Clipboard nicht öffnen' in Programmteil 'los'\r\n"
                                "Verzeichnis: {root}/\r\n" +
                                kHeader + kSmallStatus +
                                "\r\n{root}/sub/b.txt, Dateilänge: 3.000, noch zu lesen: 0")},
     "",
     2},
    {"start path beyond the text limit: failure outside the run",
     no_tree,
     {std::string(32761, 'x')},
     nullptr,
     {"message_box|Fehler-Nr. 14: Ausdruck zu komplex|Scanwerk|0"},
     "",
     14},
};

// Runs one row against fresh scripted services and reduces it to one text. The registry does not
// go into that text; it is kept in the member for the test to compare separately.
class WholeRun : public ::testing::Test {
 protected:
  // Runs program_main with `args` ("{root}" replaced) and gives the outcome text.
  std::string run(const RunCase& row, const TempTree& tree) {
    ScriptedFrontend fe;
    // The hooks lie around the front end's own disk and share its clock, so the time set per read
    // shows up in the rates the program reports.
    HookedDisk disk(*fe.disk, fe.clock);
    // Must stand before the script, which may set another value.
    disk.ms_per_read = 1;
    if (row.script != nullptr) row.script(fe, disk, tree);
    std::vector<std::string> args;
    // The temporary folder's name is known only now, so the placeholder is replaced here, as it is
    // later in the expected texts.
    for (const auto& arg : row.args) args.push_back(with_root(arg, tree.root()));
    // The program has to get the hooked disk, not fe.disk, or the script's faults and read times
    // would have no effect.
    Services services{disk, fe.clock, fe.window, fe.desk, fe.registry};
    const int status = program_main(args, services, Settings{"wartung@example.org"});
    // Copied because the front end ends with this function.
    registry = fe.registry.values;
    return outcome_text(status, story(fe.journal), fe.desk.clipboard);
  }
  // Holds the values of the latest run() only; each call replaces them as a whole.
  std::map<std::string, std::string> registry;
};

TEST_F(WholeRun, TableOfRuns) {
  for (const RunCase& row : kRunCases) {
    SCOPED_TRACE(row.name);
    // A new tree for each row, since scripts delete files and let them grow.
    TempTree tree;
    row.build(tree);
    const std::string got = run(row, tree);
    std::vector<std::string> expected_story;
    for (const auto& line : row.story)
      expected_story.push_back(one_line(with_root(line, tree.root())));
    // Both sides go through outcome_text, so status, story and clipboard are compared in one step
    // and a mismatch shows all three.
    EXPECT_EQ(got,
              outcome_text(row.exit_status, expected_story, with_root(row.clipboard, tree.root())));
    std::map<std::string, std::string> expected_registry;
    for (const auto& [key, value] : row.registry) {
      // Only the values can contain the tree's folder; the keys are fixed names.
      expected_registry[key] = with_root(value, tree.root());
    }
    // Compares the whole maps, so a value too many fails the row as well as a missing one.
    EXPECT_EQ(registry, expected_registry);
  }
}

// A stop is told by the exit status whatever else the run found: the close box after logged
// errors still ends as a stopped run.
TEST(StoppedRun, ExitStatusOfAStopOutranksTheErrors) {
  // Both ways to stop must give the same status: the close box and a key.
  for (const WindowEvent stop : {WindowEvent::kCloseRequest, WindowEvent::kKeyPress}) {
    SCOPED_TRACE(static_cast<int>(stop));
    TempTree tree;
    // Both files have the same size, so the expected shortfall does not depend on which is opened
    // first. Together they hold 387,072 bytes; with one block of 64,512 read, 322,560 are left.
    tree.file("a.bin", 3 * 64512);
    tree.file("b.bin", 3 * 64512);
    ScriptedFrontend fe;
    HookedDisk disk(*fe.disk, fe.clock);
    // One second per block makes a graph step due after the first block, and that step takes the
    // waiting event.
    disk.ms_per_read = 1000;
    // The first file fails to open, the second is stopped after its first block.
    int opens = 0;
    disk.before_open_read = [&](const std::string&) {
      // Fails the first open although the file exists; -2 appears in the log as 'Datei/Directory
      // nicht gefunden'. Later opens go through.
      if (++opens == 1) raise_failure(-2);
    };
    fe.window.events = {stop};
    Services services{disk, fe.clock, fe.window, fe.desk, fe.registry};
    // The logged errors alone would give status 1.
    EXPECT_EQ(program_main({tree.root()}, services, Settings{"wartung@example.org"}), kExitStopped);
    EXPECT_NE(fe.desk.clipboard.find("1. Fehler 'Datei/Directory nicht gefunden'"),
              std::string::npos);
    EXPECT_NE(fe.desk.clipboard.find("2. Es wurden 322.560 bytes nicht gelesen!"),
              std::string::npos)
        << fe.desk.clipboard;
  }
}

// The progress window sits in the lower right corner with 2 pixels to spare; text is drawn
// transparent from the reading pass on.
TEST(RunWindow, PlacedInTheLowerRightCorner) {
  TempTree tree;
  tree.file("a.txt", 10);
  ScriptedFrontend fe;
  // 1280 - 408 - 2 = 870 and 1024 - 184 - 2 = 838, the position expected below. The size differs
  // from the 1920 x 1080 of the other runs, so a fixed position would be noticed.
  fe.desk.desktop = {1280, 1024};
  program_main({tree.root()}, fe.services(), Settings{"wartung@example.org"});
  // Taken from the raw journal, because a story lacks the calls for title, size and position that
  // matter here.
  std::vector<std::string> head;
  for (const auto& line : fe.journal) {
    if (line.rfind("print_text|", 0) == 0) continue;
    head.push_back(line);
    // Checked after the line was added, so the list ends with this call. If it never came, the
    // whole journal would be compared and the test would fail.
    if (line == "set_transparent|1") break;
  }
  // 400 x 156 client area in a frame of 4 + 4 by 24 + 4 pixels: 408 x 184 outside.
  const std::vector<std::string> expected = {"open_window|1280|1024|400|156",
                                             "set_title|Leses oder lasses: " + tree.root() + "/",
                                             "set_client_size|400|156",
                                             "move_window|870|838",
                                             "clear_white",
                                             "select_font",
                                             "clipboard_clear",
                                             "set_transparent|1"};
  EXPECT_EQ(head, expected);
}

// Date and time in the clipboard's header are read after the result box closed.
TEST(RunReportTime, TakenAfterTheResultBox) {
  TempTree tree;
  tree.file("a.txt", 10);
  ScriptedFrontend fe;
  // A run without errors shows one box, the result. Changing the clock while it is open separates
  // a time read before the box from one read after it.
  fe.desk.on_message_box = [&fe](const std::string&) {
    fe.clock.date = "01.01.2000";
    fe.clock.time = "00:00:01";
  };
  program_main({tree.root()}, fe.services(), Settings{"wartung@example.org"});
  // rfind with position 0 matches at the very start only, so the header has to be the first thing
  // in the clipboard.
  EXPECT_EQ(fe.desk.clipboard.rfind(
                "Scanwerk V11.11.1999, 01.01.2000, 00:00:01, Pfad=" + tree.root() + "/\r\n", 0),
            0u)
      << one_line(fe.desk.clipboard);
}

// Folders that cannot be listed for want of permission: the counting pass logs them and asks.
// Run in a child as an unprivileged user, since root lists every folder.
TEST(UnreadableFolder, CountingErrorsAskTheUser) {
  struct Row {
    const char* name;
    // The answer to whether to go on after the counting errors. After Cancel no further box
    // follows, so that row's mail answer is not used.
    int question_answer;
    int mail_answer;
    std::vector<std::string> story;
    std::string clipboard;
    int exit_status;
  };
  const std::string entry = "1. {root}/zu/ ist kein lesbares Verzeichnis!\r\n";
  const std::string question =
      "message_box|1 Scannfehler passiert!\r\nTrotzdem weitermachen?\r\n(Daten auch im "
      "Clipbrd)|Scanwerk|33";
  // The reading pass logs the folder again; its tone (110 ms) counts into the elapsed time.
  const std::string status =
      "{root}/\r\n0.98 KB (1.000 Bytes), 00:00:00 h\r\n1 Dateien, 1 Ordner\r\n9 KB/s total";
  // 1,000 bytes in 1 ms of reading plus 110 ms of tone are about 9,009 bytes/s, or 8.8 KB/s, shown
  // as 9. The locked folder counts as a folder, but the file in it is not counted.
  const Row rows[] = {
      {"OK: the reading pass logs the folder again",
       kIdOk,
       kIdCancel,
       {kWindow, "clear_white", "tone|220|1", "clipboard_clear", "tone|220|9", "clear_white",
        "print_text|" + entry + "\r\n", question, "tone|220|1", "clear|7",
        "print_text|" + entry + "\r\n", "tone|220|9",
        "message_box|" + status + "\r\n" + rate_bar_text(0) + " 20.000" + kResultCaption,
        "close_window", "clipboard_set_text", kMailQuestion},
       kHeader + status + "\r\n" + entry + "\r\n",
       1},
      {"Cancel: the log goes to the clipboard",
       kIdCancel,
       kIdOk,
       {kWindow, "clear_white", "tone|220|1", "clipboard_clear", "tone|220|9", "clear_white",
        "print_text|" + entry + "\r\n", question, "clipboard_set_text"},
       entry,
       kExitStopped},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempTree tree;
    tree.file("a.txt", 1000);
    tree.file("zu/b.txt", 1000);
    // Only after b.txt was made in it. The root is opened in the next step, so that the other user
    // can list it and this folder is the one obstacle.
    tree.chmod("zu", 0);
    tree.chmod("", 0755);
    std::string why;
    // What the child changes in memory does not reach this process, so the outcome comes back as
    // text and is compared out here.
    const auto got = run_unprivileged(
        [&]() -> std::string {
          // The tree lies below the temporary folder, whose parents the user may not enter.
          std::error_code error;
          // Tells a tree out of reach from a wrong result; without it the test would fail where
          // the temporary folder is closed to other users.
          if (!std::filesystem::exists(tree.path("a.txt"), error)) return "skip";
          ScriptedFrontend fe;
          HookedDisk disk(*fe.disk, fe.clock);
          disk.ms_per_read = 1;
          // The middle answer closes the result box, which appears only if the first answer was
          // OK.
          fe.desk.answers = {row.question_answer, kIdOk, row.mail_answer};
          Services services{disk, fe.clock, fe.window, fe.desk, fe.registry};
          const int status = program_main({tree.root()}, services, Settings{"wartung@example.org"});
          return outcome_text(status, story(fe.journal), fe.desk.clipboard);
        },
        why);
    // No result means the child could not do its work, and the reason is in why. Skipping leaves
    // the test at once, so the remaining rows are not run either.
    if (!got) GTEST_SKIP() << why;
    if (*got == "skip") GTEST_SKIP() << "the unprivileged user cannot reach " << tree.root();
    std::vector<std::string> expected_story;
    for (const auto& line : row.story)
      expected_story.push_back(one_line(with_root(line, tree.root())));
    EXPECT_EQ(*got,
              outcome_text(row.exit_status, expected_story, with_root(row.clipboard, tree.root())));
  }
}

// A medium faster than 32,767 KB/s: the graph's minimum label shows the true lowest rate.
// 501 blocks of 64,512 bytes in 501 ms before the first graph step: 63,000 KB/s.
TEST(FastMedium, LowestRateShowsItsTrueValue) {
  TempTree tree;
  // The file is really written and read, about 32 MB. 64,512 bytes per ms are 64,512,000 bytes/s,
  // and divided by 1,024 that is exactly 63,000 KB/s.
  tree.file("schnell.bin", 501 * 64512);
  ScriptedFrontend fe;
  // The labels are drawing calls, and the checks at the end need them recorded.
  fe.window.quiet_drawing = false;
  HookedDisk disk(*fe.disk, fe.clock);
  disk.ms_per_read = 1;
  Services services{disk, fe.clock, fe.window, fe.desk, fe.registry};
  // Ends the test on failure, since the labels of an incomplete run would say nothing.
  ASSERT_EQ(program_main({tree.root()}, services, Settings{"wartung@example.org"}), 0);
  // Comparing the whole list also demands that the label was drawn exactly once. Lowest and
  // highest rate agree because every block takes the same time.
  EXPECT_EQ(fe.calls("text_at|0|143|"), std::vector<std::string>{"text_at|0|143|63000 min."});
  EXPECT_EQ(fe.calls("text_at|0|65|"), std::vector<std::string>{"text_at|0|65|63000 max."});
}

}  // namespace
}  // namespace scanwerk::testing
