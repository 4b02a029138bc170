// Whole runs of program_main on the scripted front end with the Win32 disk over real trees (under
// Wine: on the prefix's drive C:): the start folder in Windows form ("\" as the separator, the
// cut-back to the parent), the folder verb as Explorer takes it, and a file that another program
// holds without sharing. Drive letters as start folders are tested on scanwerk.exe
// (exe_test.sh): a drive defined inside one process (DefineDosDeviceW) is not seen by Wine's
// file system.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/exit_status.h"
#include "platform/win32/wide.h"
#include "run/los.h"
#include "run/run_outcome.h"
#include "support/hooked_disk.h"
#include "support/scripted.h"
#include "win_tree.h"

namespace scanwerk::testing {
namespace {

const std::string kHeader = "Scanwerk V11.11.1999, 24.12.1999, 14:05:09, Pfad=";
const std::string kResultCaption = "|Scanwerk: (Daten auch im Clipbrd)|0";
const std::string kMailQuestion =
    "message_box|Darf dazu eine EMail an den Programmierer vorbereitet werden?\r\nWenn ja, dann "
    "bitte den Inhalt des Clipboardes (mit Strg V) als Mailtext einfügen.|Scanwerk|33";
const std::string kWindow = "open_window|1920|1080|400|156";
const std::string kRegistration =
    "message_box|Scanwerk wurde erfolgreich in Ihre Registrierung eingetragen!\r\n\r\nSie können "
    "ab sofort ein Verzeichnis auch testlesen lassen, in dem Sie darauf\r\nein Rechtsklick "
    "machen und im Kontextmenü den Punkt 'Testlesen' anwählen.|Scanwerk-Registrierung|64";

std::string dialog_line() {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
  return "file_open_dialog|Scanwerk V11.11.1999: Ein Verzeichnis zum Testlesen auswählen:|*.*|"
         "egal|" +
         win32::to_utf8(std::wstring(folder, length));
}

// a.txt (1,000 bytes) and sub\b.txt (3,000 bytes): 4,000 bytes in two reads of 1 ms each.
void small_tree(const WinTree& tree) {
  tree.file(L"a.txt", 1000);
  tree.file(L"sub\\b.txt", 3000);
}
// "{start}" is the start path the run should arrive at.
const std::string kSmallStatus =
    "{start}\r\n3.91 KB (4.000 Bytes), 00:00:00 h\r\n2 Dateien, 1 Ordner\r\n1953 KB/s total";
const std::vector<std::string> kSmallStory = {
    kWindow,
    "clear_white",
    "clipboard_clear",
    "tone|880|4",
    "message_box|" + kSmallStatus + "\r\n" + rate_bar_text(11) + " 20.000" + kResultCaption,
    "close_window",
    "clipboard_set_text"};
const std::string kSmallClipboard = kHeader + kSmallStatus + "\r\n\r\n";

struct RunCase {
  const char* name;
  void (*build)(const WinTree& tree);
  std::vector<std::string> args;  // "{root}": the tree's folder without its final "\"
  // Answers, dialog result, faults; may be null.
  void (*script)(ScriptedFrontend& fe, HookedDisk& disk, const WinTree& tree);
  std::string start;  // the start path the run arrives at ("{root}" as above)
  std::vector<std::string> story;
  std::string clipboard;
  int exit_status;
  std::map<std::string, std::string> registry = {};
};

void no_tree(const WinTree&) {}

// The own executable chosen in the dialog, as the user's file system spells it.
void chosen(ScriptedFrontend& fe, const WinTree& tree, const char* name) {
  fe.desk.dialog_result = tree.root() + name;
}

const std::string kMissingEntry = "1. {root}\\nichtda\\ ist kein lesbares Verzeichnis!\r\n";

const RunCase kRunCases[] = {
    {"a folder without its final separator",
     small_tree,
     {"{root}"},
     nullptr,
     "{root}\\",
     kSmallStory,
     kSmallClipboard,
     0},
    {"a file: its folder is tested",
     small_tree,
     {"{root}\\a.txt"},
     nullptr,
     "{root}\\",
     kSmallStory,
     kSmallClipboard,
     0},
    {"a missing folder: its parent is tested",
     small_tree,
     {"{root}\\nichtda"},
     nullptr,
     "{root}\\",
     kSmallStory,
     kSmallClipboard,
     0},
    {"a missing folder with its final separator, Cancel",
     no_tree,
     {"{root}\\nichtda\\"},
     [](ScriptedFrontend& fe, HookedDisk&, const WinTree&) { fe.desk.answers = {kIdCancel}; },
     "{root}\\nichtda\\",
     {kWindow, "clear_white", "tone|220|1", "clipboard_clear", "tone|220|9", "clear_white",
      "print_text|" + kMissingEntry + "\r\n",
      "message_box|1 Scannfehler passiert!\r\nTrotzdem weitermachen?\r\n(Daten auch im "
      "Clipbrd)|Scanwerk|33",
      "clipboard_set_text"},
     kMissingEntry,
     // Stopped before the reading pass: errors were logged and nothing was read.
     kExitStopped},
    {"the own executable chosen: registered with the command quoted",
     [](const WinTree& tree) { tree.file(L"Neuer Ordner\\scanwerk.exe", 10); },
     {},
     [](ScriptedFrontend& fe, HookedDisk&, const WinTree& tree) {
       chosen(fe, tree, "Neuer Ordner\\scanwerk.exe");
     },
     "",
     {dialog_line(), kRegistration},
     "",
     0,
     {{"Directory\\shell\\Testlesen", "Testlesen"},
      {"Directory\\shell\\Testlesen\\command", "\"{root}\\Neuer Ordner\\scanwerk.exe\" \"%1\""},
      {"Drive\\shell\\Testlesen", "Testlesen"},
      {"Drive\\shell\\Testlesen\\command", "\"{root}\\Neuer Ordner\\scanwerk.exe\" \"%1\""}}},
    {"the own executable in capitals: registered too",
     [](const WinTree& tree) { tree.file(L"TOOLS\\SCANWERK.EXE", 10); },
     {},
     [](ScriptedFrontend& fe, HookedDisk&, const WinTree& tree) {
       chosen(fe, tree, "TOOLS\\SCANWERK.EXE");
     },
     "",
     {dialog_line(), kRegistration},
     "",
     0,
     {{"Directory\\shell\\Testlesen", "Testlesen"},
      {"Directory\\shell\\Testlesen\\command", "\"{root}\\TOOLS\\SCANWERK.EXE\" \"%1\""},
      {"Drive\\shell\\Testlesen", "Testlesen"},
      {"Drive\\shell\\Testlesen\\command", "\"{root}\\TOOLS\\SCANWERK.EXE\" \"%1\""}}},
    {"another program ending in scanwerk.exe: its folder is tested",
     [](const WinTree& tree) { tree.file(L"bin\\myscanwerk.exe", 10); },
     {},
     [](ScriptedFrontend& fe, HookedDisk&, const WinTree& tree) {
       chosen(fe, tree, "bin\\myscanwerk.exe");
     },
     "{root}\\bin\\",
     {dialog_line(), kWindow, "clear_white", "clipboard_clear", "tone|880|4",
      "message_box|{start}\r\n0.01 KB (10 Bytes), 00:00:00 h\r\n1 Dateien, 0 Ordner\r\n10 KB/s "
      "total\r\n" +
          rate_bar_text(0) + " 20.000" + kResultCaption,
      "close_window", "clipboard_set_text"},
     kHeader + "{start}\r\n0.01 KB (10 Bytes), 00:00:00 h\r\n1 Dateien, 0 Ordner\r\n10 KB/s "
               "total\r\n\r\n",
     0},
    // The file lost its end between the passes: the short block fails (62) and counts nothing;
    // the first block stays read.
    {"a file shortened after it was counted",
     [](const WinTree& tree) { tree.file(L"a.txt", 100000); },
     {"{root}"},
     [](ScriptedFrontend& fe, HookedDisk& disk, const WinTree& tree) {
       disk.before_open_read = [&tree](const std::string&) {
         HANDLE file = CreateFileW(tree.full(L"a.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         LARGE_INTEGER end;
         end.QuadPart = 70000;
         SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
         SetEndOfFile(file);
         CloseHandle(file);
       };
       fe.desk.answers = {kIdOk, kIdCancel};
     },
     "{root}\\",
     {kWindow, "clear_white", "clipboard_clear", "tone|220|1", "tone|220|1", "clear|7",
      "print_text|1. Fehler 'Dateiende erreicht' bei Datei {root}\\a.txt, 100.000/35.488\r\n2. "
      "Es wurden 35.488 bytes nicht gelesen!\r\n\r\n",
      "tone|220|9"},
     kHeader + "{root}\\\r\n63 KB (64.512 Bytes), 00:00:00 h\r\n1 Dateien, 0 Ordner\r\n562 KB/s "
               "total\r\n1. Fehler 'Dateiende erreicht' bei Datei {root}\\a.txt, "
               "100.000/35.488\r\n2. Es wurden 35.488 bytes nicht gelesen!\r\n\r\n",
     1},
    // Another program holds the file open without sharing it: the open fails (-2), the entry
    // names the file, nothing was read.
    {"a file held without sharing",
     [](const WinTree& tree) { tree.file(L"a.txt", 1000); },
     {"{root}"},
     [](ScriptedFrontend& fe, HookedDisk& disk, const WinTree& tree) {
       // The handle lives as long as the disk's hook: the file stays held through both passes.
       auto held =
           std::shared_ptr<void>(CreateFileW(tree.full(L"a.txt").c_str(), GENERIC_READ, 0, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                                 [](void* handle) {
                                   if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
                                 });
       disk.before_open_read = [held](const std::string&) {
         ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);
       };
       fe.desk.answers = {kIdOk, kIdCancel};
     },
     "{root}\\",
     {kWindow, "clear_white", "clipboard_clear", "tone|220|1", "close_window", "tone|220|1",
      "open_standard_window|Leses oder lasses: {root}\\",
      "print_text|1. Fehler 'Datei/Directory nicht gefunden' bei Datei {root}\\a.txt, "
      "1.000/1.000\r\n2. Es wurden 1.000 bytes nicht gelesen!\r\n\r\n",
      "tone|220|9", "message_box|" + kResultCaption, "close_window", "clipboard_set_text",
      kMailQuestion},
     kHeader + "\r\n1. Fehler 'Datei/Directory nicht gefunden' bei Datei {root}\\a.txt, "
               "1.000/1.000\r\n2. Es wurden 1.000 bytes nicht gelesen!\r\n\r\n",
     1},
};

std::string filled(std::string text, const std::string& root, const std::string& start) {
  for (std::size_t at = text.find("{start}"); at != std::string::npos;
       at = text.find("{start}", at + start.size())) {
    text.replace(at, 7, start);
  }
  return with_root(text, root);
}

TEST(WindowsRun, TableOfRuns) {
  for (const RunCase& row : kRunCases) {
    SCOPED_TRACE(row.name);
    WinTree tree;
    row.build(tree);
    std::string root = tree.root();
    root.pop_back();
    const std::string start = with_root(row.start, root);

    ScriptedFrontend fe;
    HookedDisk disk(*fe.disk, fe.clock);
    disk.ms_per_read = 1;
    if (row.script != nullptr) row.script(fe, disk, tree);
    std::vector<std::string> args;
    for (const auto& arg : row.args) args.push_back(with_root(arg, root));
    Services services{disk, fe.clock, fe.window, fe.desk, fe.registry};
    Settings settings;
    settings.maintainer_address = "wartung@example.org";
    const int status = program_main(args, services, settings);
    // The story up to the mail question: the mail's URL is the report test's business.
    std::vector<std::string> got_story = story(fe.journal);
    std::vector<std::string> expected_story;
    for (const auto& line : row.story)
      expected_story.push_back(one_line(filled(line, root, start)));
    if (got_story.size() > expected_story.size()) got_story.resize(expected_story.size());
    EXPECT_EQ(outcome_text(status, got_story, fe.desk.clipboard),
              outcome_text(row.exit_status, expected_story, filled(row.clipboard, root, start)));
    std::map<std::string, std::string> expected_registry;
    for (const auto& [key, value] : row.registry) expected_registry[key] = with_root(value, root);
    EXPECT_EQ(fe.registry.values, expected_registry);
  }
}

}  // namespace
}  // namespace scanwerk::testing
