// Whole runs on the fault filesystem through the scripted front end and the real POSIX disk:
// the error log, the questions, the tones and the report for each kind of fault, and nothing
// left open or mounted afterwards.
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "errors/error_log.h"
#include "faultfs/fixture.h"
#include "faultfs/whole_run.h"
#include "platform/exit_status.h"
#include "platform/posix/posix_services.h"
#include "run/los.h"
#include "run/run_files.h"
#include "support/hooked_disk.h"
#include "support/scripted.h"
#include "support/temp_tree.h"

namespace scanwerk::faultfs {
namespace {

using scanwerk::testing::ScriptedFrontend;

const std::string kCrLf = "\r\n";

struct Outcome {
  int exit_status = -1;
  std::string clipboard;
  std::vector<std::string> message_boxes;
  std::vector<std::string> tones;
  std::vector<std::string> urls;
  testing::Journal journal;
};

// One run of the program on the mounted tree, answers from `answers`, the descriptors of this
// process counted around it.
Outcome run_on(const FaultMount& fs, const std::vector<int>& answers) {
  Outcome out;
  ScriptedFrontend fe;
  // The timer moves on by itself, so that graph steps happen during the reads.
  fe.clock.advance_per_call_ms = 7;
  fe.desk.answers.assign(answers.begin(), answers.end());
  const int descriptors_before = open_descriptor_count();
  out.exit_status = program_main({fs.root()}, fe.services(), Settings{"wartung@example.org"});
  EXPECT_EQ(open_descriptor_count(), descriptors_before) << "descriptors left open by the run";
  out.clipboard = fe.desk.clipboard;
  out.message_boxes = fe.calls("message_box|");
  out.tones = fe.calls("tone|");
  out.urls = fe.desk.urls;
  out.journal = fe.journal;
  return out;
}

std::string question_text(std::size_t count) {
  return "message_box|" + std::to_string(count) +
         " Scannfehler passiert!\\r\\nTrotzdem weitermachen?\\r\\n(Daten auch im "
         "Clipbrd)|Scanwerk|33";
}

// Every text the run showed or handed out: no raw control bytes, only valid UTF-8.
void expect_sound_texts(const Outcome& out) {
  EXPECT_TRUE(shows_no_raw_bytes(out.clipboard));
  for (const auto& line : out.journal) EXPECT_TRUE(shows_no_raw_bytes(line));
  for (const auto& url : out.urls) EXPECT_TRUE(shows_no_raw_bytes(url));
}

struct RunRow {
  const char* name;
  std::string description;
  // The error log the counting pass shows in the error question; empty: no question.
  std::vector<std::string> counting_log;
  // The error log at the end of the reading pass.
  std::vector<std::string> log;
  int exit_status;
  // The files the reading pass opened, in order (escaped as in the trace); not checked when
  // empty.
  std::vector<std::string> opened = {};
  // No byte could be read: the status text stays empty and the header ends with "Pfad=".
  bool nothing_read = false;
};

const std::string kWeirdName = "we\\x0aird\\x1b[31m\\xff";  // newline, ESC sequence, not UTF-8

const RunRow kRunRows[] = {
    {"clean tree, read in full",
     "file a size=70000\nfile empty size=0 open=EACCES\nfile sub/b size=1\n"
     "file sub/deeper/c size=64513\n",
     {},
     {},
     0,
     {"/a", "/sub/b", "/sub/deeper/c"}},
    // Regression: names were cut to 255 bytes on the stack of pending folders, so the 255-byte
    // folder was read three times and the longer ones never.
    {"folder names of 300 and 1,000 bytes beside their 255-byte prefix",
     "file " + std::string(255, 'n') + "/f size=1\nfile " + std::string(300, 'n') +
         "/f size=2\nfile " + std::string(1000, 'n') + "/f size=3\n",
     {},
     {},
     0,
     {"/" + std::string(255, 'n') + "/f", "/" + std::string(300, 'n') + "/f",
      "/" + std::string(1000, 'n') + "/f"}},
    // A file that ends before its size is not read in full: the short block is the entry, and
    // only whole blocks before it count.
    {"file that delivers half its size",
     "file shrunk size=100000 deliver=50000\nfile after size=3\n",
     {},
     {"Fehler 'Dateiende erreicht' bei Datei {root}/shrunk, 100.000/100.000",
      "Es wurden 100.000 bytes nicht gelesen!"},
     1,
     {"/shrunk", "/after"}},
    {"file that delivers half its size, past the first block",
     "file shrunk size=200000 deliver=100000\n",
     {},
     {"Fehler 'Dateiende erreicht' bei Datei {root}/shrunk, 200.000/135.488",
      "Es wurden 135.488 bytes nicht gelesen!"},
     1},
    {"file of 5 GiB that delivers nothing",
     "file nothing size=5G deliver=0\n",
     {},
     {"Fehler 'Dateiende erreicht' bei Datei {root}/nothing, 5.368.709.120/5.368.709.120",
      "Es wurden 5.368.709.120 bytes nicht gelesen!"},
     1,
     {},
     true},
    // Bad bytes: bytes left is the size less the 64,512-byte blocks read before the bad one.
    {"bad byte in the middle",
     "file f size=1000000 eio=300000-300001\n",
     {},
     {"Fehler 'Zugriff nicht möglich' bei Datei {root}/f, 1.000.000/741.952",
      "Es wurden 741.952 bytes nicht gelesen!"},
     1},
    {"bad first byte",
     "file f size=100000 eio=0-1\n",
     {},
     {"Fehler 'Zugriff nicht möglich' bei Datei {root}/f, 100.000/100.000",
      "Es wurden 100.000 bytes nicht gelesen!"},
     1,
     {},
     true},
    {"bad byte first of the fourth block",
     "file f size=1000000 eio=193536-193537\n",
     {},
     {"Fehler 'Zugriff nicht möglich' bei Datei {root}/f, 1.000.000/806.464",
      "Es wurden 806.464 bytes nicht gelesen!"},
     1},
    {"bad byte last of the third block",
     "file f size=1000000 eio=193535-193536\n",
     {},
     {"Fehler 'Zugriff nicht möglich' bei Datei {root}/f, 1.000.000/870.976",
      "Es wurden 870.976 bytes nicht gelesen!"},
     1},
    {"bad last byte, in a short last block",
     "file f size=200000 eio=199999-200000\n",
     {},
     {"Fehler 'Zugriff nicht möglich' bei Datei {root}/f, 200.000/6.464",
      "Es wurden 6.464 bytes nicht gelesen!"},
     1},
    {"bad byte past the first MiB",
     "file f size=3000000 eio=2500000-2500001\n",
     {},
     {"Fehler 'Zugriff nicht möglich' bei Datei {root}/f, 3.000.000/548.544",
      "Es wurden 548.544 bytes nicht gelesen!"},
     1},
    {"two bad ranges, the first one ends the file",
     "file f size=1000000 eio=100000-100001 eio=900000-900001\n",
     {},
     {"Fehler 'Zugriff nicht möglich' bei Datei {root}/f, 1.000.000/935.488",
      "Es wurden 935.488 bytes nicht gelesen!"},
     1},
    {"the walk goes on after a bad file",
     "file f size=1000000 eio=300000-300001\nfile g size=5000\n",
     {},
     {"Fehler 'Zugriff nicht möglich' bei Datei {root}/f, 1.000.000/741.952",
      "Es wurden 741.952 bytes nicht gelesen!"},
     1,
     {"/f", "/g"}},
    {"open refused (EACCES)",
     "file locked size=10 open=EACCES\n",
     {},
     {"Fehler 'Datei/Directory nicht gefunden' bei Datei {root}/locked, 10/10",
      "Es wurden 10 bytes nicht gelesen!"},
     1,
     {},
     true},
    {"open refused (EMFILE)",
     "file many size=1234567 open=EMFILE\n",
     {},
     {"Fehler 'Datei/Directory nicht gefunden' bei Datei {root}/many, 1.234.567/1.234.567",
      "Es wurden 1.234.567 bytes nicht gelesen!"},
     1,
     {},
     true},
    {"open fails (EIO)",
     "file broken size=64512 open=EIO\n",
     {},
     {"Fehler 'Datei/Directory nicht gefunden' bei Datei {root}/broken, 64.512/64.512",
      "Es wurden 64.512 bytes nicht gelesen!"},
     1,
     {},
     true},
    // An unlistable folder is logged by both passes; the error question comes in between.
    {"folder whose opendir is refused",
     "dir locked opendir=EACCES\nfile ok size=1\n",
     {"{root}/locked/ ist kein lesbares Verzeichnis!"},
     {"{root}/locked/ ist kein lesbares Verzeichnis!"},
     1,
     {"/ok"}},
    {"folder whose listing fails",
     "file ok size=1\ndir broken readdir=EIO\nfile broken/x size=5\n",
     {"{root}/broken/ ist kein lesbares Verzeichnis!"},
     {"{root}/broken/ ist kein lesbares Verzeichnis!"},
     1,
     {"/ok"}},
    {"sub-folder whose opendir fails deep down",
     "file a/b/c/ok size=2\ndir a/b/c/gone opendir=EIO\nfile a/b/z size=1\n",
     {"{root}/a/b/c/gone/ ist kein lesbares Verzeichnis!"},
     {"{root}/a/b/c/gone/ ist kein lesbares Verzeichnis!"},
     1,
     {"/a/b/z", "/a/b/c/ok"}},
    // Sizes that change between the passes: the shortfall entry carries the difference.
    {"file grown between the passes",
     "file g sizes=1000,5000\n",
     {},
     {"Es wurden -4.000 bytes nicht gelesen!"},
     1},
    {"file shrunk between the passes",
     "file s sizes=5000,1000\n",
     {},
     {"Es wurden 4.000 bytes nicht gelesen!"},
     1},
    {"bad byte past 2 GiB: sizes and counts beyond 32 bits",
     "file f size=3G eio=2G+100-2G+101 fill=zero\n",
     {},
     {"Fehler 'Zugriff nicht möglich' bei Datei {root}/f, 3.221.225.472/1.073.750.016",
      "Es wurden 1.073.750.016 bytes nicht gelesen!"},
     1},
    {"path longer than the system's path limit",
     "file " + std::string(250, 'a') + "/" + std::string(250, 'b') + "/" + std::string(250, 'c') +
         "/" + std::string(250, 'd') + "/" + std::string(250, 'e') + "/" + std::string(250, 'f') +
         "/" + std::string(250, 'g') + "/" + std::string(250, 'h') + "/" + std::string(250, 'i') +
         "/" + std::string(250, 'j') + "/" + std::string(250, 'k') + "/" + std::string(250, 'l') +
         "/" + std::string(250, 'm') + "/" + std::string(250, 'n') + "/" + std::string(250, 'o') +
         "/" + std::string(250, 'p') + "/" + std::string(250, 'q') + "/deep size=10\n",
     {},
     {},
     0},
    // Every fault at once: the entries come in walk order (files of a folder while it is
    // listed, then its sub-folders), the shortfall entry last.
    {"medium with every kind of fault",
     "file a size=70000\n"
     "dir  d1 opendir=EACCES\n"
     "file b size=1000000 eio=300000-300001\n"
     "file c size=10 open=EACCES\n"
     "file g sizes=1000,5000\n"
     "file s size=100000 deliver=50000\n"
     "file sub/x size=200000 eio=199999-200000\n",
     {"{root}/d1/ ist kein lesbares Verzeichnis!"},
     {"Fehler 'Zugriff nicht möglich' bei Datei {root}/b, 1.000.000/741.952",
      "Fehler 'Datei/Directory nicht gefunden' bei Datei {root}/c, 10/10",
      "Fehler 'Dateiende erreicht' bei Datei {root}/s, 100.000/100.000",
      "{root}/d1/ ist kein lesbares Verzeichnis!",
      "Fehler 'Zugriff nicht möglich' bei Datei {root}/sub/x, 200.000/6.464",
      "Es wurden 844.426 bytes nicht gelesen!"},
     1,
     {"/a", "/b", "/g", "/s", "/sub/x"}},
    // Names are shown escaped and the files behind them are still read.
    {"names with newlines, escape sequences and bytes that are not UTF-8",
     "file " + kWeirdName +
         " size=3\n"
         "file \\xc3\\xa4rger\\x0d size=5\n"
         "file esc\\x1b]0;title\\x07/inner size=4\n"
         "file bad\\x1b[2J\\xfe size=7 open=EACCES\n"
         "file c1\\xc2\\x9b31m size=2\n"
         "file " +
         std::string(255, 'N') + " size=9\n",
     {},
     {"Fehler 'Datei/Directory nicht gefunden' bei Datei {root}/bad\\x1B[2J\\xFE, 7/7",
      "Es wurden 7 bytes nicht gelesen!"},
     1,
     {"/we\\x0Aird\\x1B[31m\\xFF", "/\\xC3\\xA4rger\\x0D", "/c1\\xC2\\x9B31m",
      "/" + std::string(255, 'N'), "/esc\\x1B]0;title\\x07/inner"}},
};

TEST(FaultRun, EachFaultGivesItsEntriesAndTheRunStaysSound) {
  for (const RunRow& row : kRunRows) {
    SCOPED_TRACE(row.name);
    FaultMount fs(row.description, FaultMount::Options{.trace = true});
    SKIP_OR_ASSERT_MOUNTED(fs);
    const std::string& root = fs.root();
    Outcome out = run_on(fs, {});

    EXPECT_EQ(out.exit_status, row.exit_status);
    std::string log;
    ASSERT_TRUE(error_log_of_report(out.clipboard, kCrLf, &log));
    EXPECT_EQ(log, numbered_log(row.log, root));
    const std::string header =
        "Scanwerk V11.11.1999, 24.12.1999, 14:05:09, Pfad=" + (row.nothing_read ? "" : root + "/") +
        kCrLf;
    EXPECT_EQ(out.clipboard.rfind(header, 0), 0u) << out.clipboard;

    // The error question after the counting pass, only when that pass logged errors.
    std::vector<std::string> expected_boxes;
    if (!row.counting_log.empty()) expected_boxes.push_back(question_text(row.counting_log.size()));
    ASSERT_GE(out.message_boxes.size(), expected_boxes.size() + 1);
    if (!row.counting_log.empty()) {
      EXPECT_EQ(out.message_boxes[0], expected_boxes[0]);
    }
    const std::size_t after_result_box = expected_boxes.size() + 1;
    if (row.log.empty()) {
      EXPECT_EQ(out.message_boxes.size(), after_result_box) << "mail question without errors";
      ASSERT_FALSE(out.tones.empty());
      EXPECT_EQ(out.tones.back(), "tone|880|4");
    } else {
      ASSERT_EQ(out.message_boxes.size(), after_result_box + 1);
      EXPECT_NE(out.message_boxes.back().find("Darf dazu eine EMail"), std::string::npos);
      EXPECT_EQ(out.tones.back(), "tone|220|9");
    }
    expect_sound_texts(out);

    ASSERT_TRUE(fs.unmount());
    const std::string trace = fs.trace();
    EXPECT_TRUE(every_open_closed(trace));
    if (!row.opened.empty()) {
      EXPECT_EQ(opened_files(trace), row.opened);
    }
    EXPECT_FALSE(is_mounted(root));
  }
}

// The fault filesystem as one device of a tree over three (the root filesystem, a tmpfs, the
// fault filesystem bound into the tree): its files are read by its own reader while the walk is
// on another device, and still every fault is met at its place, with the entry and figures of a
// run in which the walk reads every device itself.
TEST(FaultRun, AFaultOnAnotherDeviceIsMetAtItsPlace) {
  FaultMount fs(
      "file a size=200000\nfile bad size=1000000 eio=300000-300001\nfile locked size=10 "
      "open=EACCES\nfile short size=100000 deliver=50000\nfile z size=70000\n");
  SKIP_OR_ASSERT_MOUNTED(fs);
  testing::TempTree tree;
  tree.file("first.bin", 100'000);
  tree.folder("fault");
  tree.folder("tmp");
  struct Mounted {
    std::string at;
    bool done;
    ~Mounted() {
      if (done) umount2(at.c_str(), MNT_DETACH);
    }
  } fault{tree.path("fault"),
          mount(fs.root().c_str(), tree.path("fault").c_str(), nullptr, MS_BIND, nullptr) == 0},
      tmp{tree.path("tmp"),
          mount("scanwerk-test", tree.path("tmp").c_str(), "tmpfs", 0, "size=1m") == 0};
  if (!fault.done || !tmp.done) GTEST_SKIP() << "mounting is not permitted here";
  tree.file("tmp/t.bin", 80'000);

  struct Seen {
    int exit_status;
    std::string clipboard;
    testing::Journal journal;
    std::vector<std::string> read_ahead_opens;
  };
  const auto run = [&](bool read_other_devices) {
    auto disk = make_posix_disk(
        {.cross_mounts = true, .in_line_helpers = true, .read_other_devices = read_other_devices});
    ScriptedFrontend fe;
    fe.clock.advance_per_call_ms = 7;
    testing::HookedDisk hooked(*disk, fe.clock);
    Services services{hooked, fe.clock, fe.window, fe.desk, fe.registry};
    Seen seen;
    seen.exit_status = program_main({tree.root()}, services, Settings{"wartung@example.org"});
    seen.clipboard = fe.desk.clipboard;
    seen.journal = fe.journal;
    seen.read_ahead_opens = hooked.read_ahead_opens;
    return seen;
  };
  const Seen with = run(true);
  const Seen without = run(false);
  EXPECT_EQ(with.exit_status, 1);
  EXPECT_EQ(with.exit_status, without.exit_status);
  EXPECT_EQ(with.clipboard, without.clipboard);
  EXPECT_EQ(with.journal, without.journal);
  // The faults' entries, each where the walk met its file (the order of the listing).
  std::string log;
  ASSERT_TRUE(error_log_of_report(with.clipboard, kCrLf, &log));
  for (const std::string entry :
       {"Fehler 'Zugriff nicht möglich' bei Datei {root}/fault/bad, 1.000.000/741.952",
        "Fehler 'Datei/Directory nicht gefunden' bei Datei {root}/fault/locked, 10/10",
        "Fehler 'Dateiende erreicht' bei Datei {root}/fault/short, 100.000/100.000"}) {
    EXPECT_NE(log.find(with_root(entry, tree.root())), std::string::npos) << log;
  }
  // The fault filesystem's sound files were read by its reader, ahead of the walk.
  EXPECT_NE(
      std::find(with.read_ahead_opens.begin(), with.read_ahead_opens.end(), tree.path("fault/a")),
      with.read_ahead_opens.end())
      << ::testing::PrintToString(with.read_ahead_opens);
  for (const std::string& path : with.read_ahead_opens) {
    EXPECT_FALSE(path.ends_with("/bad") || path.ends_with("/locked") || path.ends_with("/short"))
        << path;
  }
}

// A start folder whose own name holds a newline, an escape sequence and a byte that is not
// UTF-8: the title, the status text, the log and the report show it escaped.
TEST(FaultRun, WeirdStartFolderIsShownEscaped) {
  FaultMount fs(
      "file " + kWeirdName + "/inner size=4\nfile " + kWeirdName + "/bad size=2 open=EACCES\n",
      FaultMount::Options{.trace = true});
  SKIP_OR_ASSERT_MOUNTED(fs);
  const std::string start = fs.root() + "/we\nird\x1b[31m\xff";
  ScriptedFrontend fe;
  const int descriptors_before = open_descriptor_count();
  Outcome out;
  out.exit_status = program_main({start}, fe.services(), Settings{"wartung@example.org"});
  EXPECT_EQ(open_descriptor_count(), descriptors_before);
  out.clipboard = fe.desk.clipboard;
  out.journal = fe.journal;
  out.urls = fe.desk.urls;
  EXPECT_EQ(out.exit_status, 1);
  const std::string shown = "{root}/we\\x0Aird\\x1B[31m\\xFF/";
  EXPECT_EQ(
      out.clipboard.rfind(
          with_root("Scanwerk V11.11.1999, 24.12.1999, 14:05:09, Pfad=" + shown + kCrLf, fs.root()),
          0),
      0u)
      << out.clipboard;
  std::string log;
  ASSERT_TRUE(error_log_of_report(out.clipboard, kCrLf, &log));
  EXPECT_EQ(log,
            numbered_log({"Fehler 'Datei/Directory nicht gefunden' bei Datei " + shown + "bad, 2/2",
                          "Es wurden 2 bytes nicht gelesen!"},
                         fs.root()));
  EXPECT_EQ(fe.window.title(), with_root("Leses oder lasses: " + shown, fs.root()));
  expect_sound_texts(out);
  ASSERT_TRUE(fs.unmount());
  EXPECT_EQ(opened_files(fs.trace()), std::vector<std::string>{"/we\\x0Aird\\x1B[31m\\xFF/inner"});
}

// One entry whose attributes cannot be read (a damaged inode: lstat fails with EIO) must not
// hide the other entries of its folder: they are still read, and the damaged one is reported.
TEST(FaultRun, EntryWithUnreadableAttributesHidesNoOtherFile) {
  FaultMount fs("file a size=10\nfile broken stat=EIO\nfile z size=20\nfile sub/y size=5\n",
                FaultMount::Options{.trace = true});
  SKIP_OR_ASSERT_MOUNTED(fs);
  Outcome out = run_on(fs, {});
  EXPECT_EQ(out.exit_status, 1) << "the damaged entry must be reported";
  std::string log;
  ASSERT_TRUE(error_log_of_report(out.clipboard, kCrLf, &log));
  // The whole entry: its error text, the path, nothing read of nothing promised; and the folder
  // itself could be listed, so no other entry.
  EXPECT_EQ(
      log, numbered_log({"Fehler 'Zugriff nicht möglich' bei Datei {root}/broken, 0/0"}, fs.root()))
      << log;
  ASSERT_TRUE(fs.unmount());
  EXPECT_EQ(opened_files(fs.trace()), (std::vector<std::string>{"/a", "/z", "/sub/y"}));
}

// The folder-listing case above with the error question answered Cancel: the clipboard holds
// exactly the counting pass's log, nothing is read, and the program ends as stopped (status 3).
TEST(FaultRun, CancelAfterCountingErrorsReadsNothing) {
  FaultMount fs("file a size=10\ndir locked opendir=EACCES\ndir broken readdir=EIO\n",
                FaultMount::Options{.trace = true});
  SKIP_OR_ASSERT_MOUNTED(fs);
  Outcome out = run_on(fs, {kIdCancel});
  EXPECT_EQ(out.exit_status, kExitStopped);
  EXPECT_EQ(out.clipboard, numbered_log({"{root}/locked/ ist kein lesbares Verzeichnis!",
                                         "{root}/broken/ ist kein lesbares Verzeichnis!"},
                                        fs.root()));
  ASSERT_EQ(out.message_boxes.size(), 1u);
  EXPECT_EQ(out.message_boxes[0], question_text(2));
  ASSERT_TRUE(fs.unmount());
  EXPECT_TRUE(opened_files(fs.trace()).empty());
  EXPECT_TRUE(every_open_closed(fs.trace()));
}

// The run's records say so too: Cancel stopped it before its reading pass.
TEST(FaultRun, CancelAfterCountingErrorsIsAStopInTheRecords) {
  FaultMount fs("file a size=10\ndir locked opendir=EACCES\n");
  SKIP_OR_ASSERT_MOUNTED(fs);
  testing::TempTree place;
  std::string problem;
  RunFilesPlan plan;
  plan.json_file = place.path("lauf.jsonl");
  auto files = make_run_files(plan, problem);
  ASSERT_NE(files, nullptr) << problem;
  ScriptedFrontend fe;
  fe.desk.answers = {kIdCancel};
  EXPECT_EQ(program_main({fs.root()}, fe.services(), Settings{"wartung@example.org"}, files.get()),
            kExitStopped);
  std::ifstream in(place.path("lauf.jsonl"));
  std::stringstream records;
  records << in.rdbuf();
  EXPECT_NE(records.str().find(R"("stopped":true,"stopped_by":"cancel","exit_status":3})"),
            std::string::npos)
      << records.str();
  ASSERT_TRUE(fs.unmount());
}

// A folder that lists without end (a hostile medium): past the listing's bound it is one entry
// in each pass and the walk goes on beside it; a stop request while it is listed ends the
// listing as it ends a read, and the run ends stopped with its report. The bound is lowered
// here; the program's own is ten million entries.
TEST(FaultRun, AFolderThatListsWithoutEndIsBoundedAndEndsAtAStop) {
  FaultMount fs("file a size=1000\ngen endless count=endless prefix=n\nfile z/b size=2000\n");
  SKIP_OR_ASSERT_MOUNTED(fs);
  for (const bool list_ahead : {true, false}) {
    SCOPED_TRACE(list_ahead ? "listed ahead" : "listed by the walk");
    {
      auto disk = make_posix_disk({.list_ahead = list_ahead, .listing_entries = 1000});
      ScriptedFrontend fe;
      const int status =
          program_main({fs.root()}, {*disk, fe.clock, fe.window, fe.desk, fe.registry},
                       Settings{"wartung@example.org"});
      EXPECT_EQ(status, kExitErrorsLogged);
      EXPECT_EQ(fe.calls("message_box|").front(), question_text(1));
      std::string log;
      ASSERT_TRUE(error_log_of_report(fe.desk.clipboard, kCrLf, &log));
      EXPECT_EQ(log, numbered_log({"{root}/endless/ ist kein lesbares Verzeichnis!"}, fs.root()));
      EXPECT_NE(fe.desk.clipboard.find("2.93 KB (3.000 Bytes)"), std::string::npos)
          << fe.desk.clipboard;
    }
    {
      // The stop comes while the endless folder is listed: asked between batches of records,
      // the request stands from the 8th question on.
      std::atomic<int> asked{0};
      auto disk = make_posix_disk(
          {.list_ahead = list_ahead, .stop_requested = [&] { return ++asked > 8; }});
      ScriptedFrontend fe;
      const int status =
          program_main({fs.root()}, {*disk, fe.clock, fe.window, fe.desk, fe.registry},
                       Settings{"wartung@example.org"});
      EXPECT_EQ(status, kExitStopped);
      std::string log;
      ASSERT_TRUE(error_log_of_report(fe.desk.clipboard, kCrLf, &log)) << fe.desk.clipboard;
      // Stopped in the counting pass: nothing was read, the folder is no error.
      EXPECT_EQ(log, numbered_log({"Es wurden 1.000 bytes nicht gelesen!"}, fs.root()));
      EXPECT_EQ(fe.calls("message_box|").size(), 1u) << "the result only: a stop is no error";
    }
  }
  ASSERT_TRUE(fs.unmount());
}

// The length of entry `number` with text `text` in the error log.
std::size_t entry_bytes(std::size_t number, const std::string& text) {
  return std::to_string(number).size() + 2 + text.size() + 2;
}

// Bad files or folders deep down (about 3,100 bytes an entry) fill the error log past its limit.
// The run goes on to its report all the same: the log keeps its first entries, the report counts
// the rest in one line, every entry is counted, and every file is tried.
TEST(FaultRun, FullErrorLogKeepsTheReport) {
  std::string deep;
  for (int depth = 0; depth < 12; ++depth) deep += std::string(250, 'v') + "/";
  const std::size_t kCount = 1400;
  struct Row {
    const char* name;
    std::string description;
    bool folders;  // the bad entries are folders (both passes), not files (reading pass)
  };
  const Row rows[] = {
      {"unopenable files", "gen " + deep + "bad count=1400 prefix=x width=4 size=1 open=EACCES\n",
       false},
      {"unlistable folders",
       "gen " + deep + "bad count=1400 prefix=x width=4 kind=dir opendir=EACCES\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultMount fs(row.description, FaultMount::Options{.trace = true});
    SKIP_OR_ASSERT_MOUNTED(fs);
    const std::string& root = fs.root();

    // The entries the log keeps: as many whole ones as fit.
    std::string expected_log;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
      char digits[5];
      std::snprintf(digits, sizeof digits, "%04zu", i);
      const std::string path = root + "/" + deep + "bad/x" + digits;
      const std::string text =
          row.folders ? path + "/ ist kein lesbares Verzeichnis!"
                      : "Fehler 'Datei/Directory nicht gefunden' bei Datei " + path + ", 1/1";
      if (expected_log.size() + entry_bytes(i + 1, text) > kErrorLogLimitBytes) break;
      expected_log += std::to_string(i + 1) + ". " + text + kCrLf;
      ++kept;
    }
    ASSERT_LT(kept, kCount) << "the description does not fill the log";
    const std::size_t counted = kCount + (row.folders ? 0 : 1);  // and the shortfall entry

    Outcome out = run_on(fs, {kIdOk, kIdCancel});  // go on after the counting pass; no mail
    EXPECT_EQ(out.exit_status, 1);
    for (const std::string& box : out.message_boxes) {
      EXPECT_EQ(box.find("Unerwarteter Programmfehler"), std::string::npos) << box;
    }
    if (row.folders) {
      ASSERT_FALSE(out.message_boxes.empty());
      EXPECT_EQ(out.message_boxes.front().rfind("message_box|1400 Scannfehler passiert!", 0), 0u);
    }
    const std::string count_line =
        "... und " + std::to_string(counted - kept) + " weitere Fehler" + kCrLf;
    const std::size_t at = out.clipboard.find(kCrLf + "1. ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(
        out.clipboard.compare(at + 2, std::string::npos, expected_log + count_line + kCrLf) == 0)
        << out.clipboard.substr(out.clipboard.size() - 400);
    // Every entry sounded its tone, also those not kept.
    EXPECT_EQ(std::count(out.tones.begin(), out.tones.end(), "tone|220|1"),
              static_cast<long>(counted + (row.folders ? kCount : 0)));
    expect_sound_texts(out);

    ASSERT_TRUE(fs.unmount());
    const std::string trace = fs.trace();
    EXPECT_TRUE(every_open_closed(trace));
    const std::string op = row.folders ? "opendir /" : "open /";
    EXPECT_NE(trace.find(op + deep + "bad/x1399 "), std::string::npos) << "the last one was tried";
  }
}

TEST(FaultRun, HundredThousandFilesInOneFolder) {
  FaultMount fs("gen many count=100000 prefix=f width=6 size=1\nfile last size=5\n",
                FaultMount::Options{.trace = true});
  SKIP_OR_ASSERT_MOUNTED(fs);
  Outcome out = run_on(fs, {});
  EXPECT_EQ(out.exit_status, 0);
  EXPECT_NE(out.clipboard.find("(100.005 Bytes)"), std::string::npos) << out.clipboard;
  EXPECT_NE(out.clipboard.find(kCrLf + "100.001 Dateien, 1 Ordner" + kCrLf), std::string::npos)
      << out.clipboard;
  std::string log;
  ASSERT_TRUE(error_log_of_report(out.clipboard, kCrLf, &log));
  EXPECT_EQ(log, "");
  ASSERT_TRUE(fs.unmount());
  const std::string trace = fs.trace();
  EXPECT_EQ(opened_files(trace).size(), 100001u);
  EXPECT_TRUE(every_open_closed(trace));
}

TEST(FaultRun, MultiGibFileIsReadInFull) {
  // Past 4 GiB, so that no 32-bit size, count or offset survives unnoticed.
  FaultMount fs("file huge size=4G+12345 fill=zero\nfile small size=10\n");
  SKIP_OR_ASSERT_MOUNTED(fs);
  Outcome out = run_on(fs, {});
  EXPECT_EQ(out.exit_status, 0);
  EXPECT_NE(out.clipboard.find(kCrLf + "4 GB (4.294.979.651 Bytes), "), std::string::npos)
      << out.clipboard;
  EXPECT_NE(out.clipboard.find(kCrLf + "2 Dateien, 0 Ordner" + kCrLf), std::string::npos)
      << out.clipboard;
  std::string log;
  ASSERT_TRUE(error_log_of_report(out.clipboard, kCrLf, &log));
  EXPECT_EQ(log, "");
  EXPECT_TRUE(fs.unmount());
}

}  // namespace
}  // namespace scanwerk::faultfs
