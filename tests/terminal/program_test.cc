// The whole program on the terminal front end: unattended as a plain subprocess with pipes,
// attended in a pseudo-terminal of its own with real key presses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit_status.h"
#include "platform/terminal/terminal_frontend.h"
#include "run/command_line.h"
#include "run/los.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/scripted.h"
#include "support/temp_tree.h"
#include "terminal/terminal_harness.h"
#include "text/line_ends.h"

namespace scanwerk::terminal {
namespace {

using harness::Finished;
using harness::PtyRun;
using harness::UnattendedRun;
using testing::TempTree;

// The name of a folder that tries to retitle the terminal.
const std::string kEvilName = "evil\x1b]0;pwned\x07";
const std::string kEvilShown = "evil\\x1B]0;pwned\\x07";
// A name with a line separator, a right-to-left override and the four characters "\x0A".
const std::string kPosingName = "zeile\xE2\x80\xA8neu\xE2\x80\xAEwie\\x0Aso";
const std::string kPosingShown = "zeile\\xE2\\x80\\xA8neu\\xE2\\x80\\xAEwie\\\\x0Aso";

const std::string kQuestion = "[Enter] OK   [Esc] Abbrechen ";
const std::string kResult = "[Enter] OK ";

bool have_binary() {
  return !harness::binary().empty();
}

// The clipboard text the run report builds for `args`, run in this process on the scripted
// front end (every box answered OK), with LF line ends as standard output carries it.
std::string scripted_report(const std::vector<std::string>& args) {
  testing::ScriptedFrontend front;
  Settings settings{"wartung@example.org"};
  program_main(args, front.services(), settings);
  return to_lf(front.desk.clipboard);
}

// Date and time of the header line, and every figure, which a real run measures anew.
std::string without_figures(const std::string& report) {
  static const std::regex kHeader(
      "^Scanwerk V11\\.11\\.1999, [0-9]{2}\\.[0-9]{2}\\.[0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2}, ");
  static const std::regex kFigure("[0-9][0-9.]*");
  const std::string header = std::regex_replace(report, kHeader, "Scanwerk V, DATUM, ZEIT, ");
  return std::regex_replace(header, kFigure, "#");
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool has_escape(const std::string& text) {
  return text.find('\x1b') != std::string::npos;
}

// Files of `gib` GiB that hold no blocks: read at memory speed, but still long enough to press
// a key while they are read.
void sparse_file(const TempTree& tree, const std::string& relative, long long gib) {
  tree.file(relative, 0);
  const int fd = open(tree.path(relative).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, gib << 30), 0);
  close(fd);
}

TEST(Unattended, ReportOnStandardOutputAndNoEscapeBytes) {
  if (!have_binary()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  struct Row {
    const char* name;
    void (*build)(const TempTree& tree);
    std::string start;  // below the tree's root
    int status;
    std::vector<std::string> on_stderr;
  };
  const Row rows[] = {
      {"empty tree", [](const TempTree&) {}, "", 0, {"Scanwerk: (Daten auch im Clipbrd)\n"}},
      {"files in two folders",
       [](const TempTree& tree) {
         tree.file("a.txt", 1000);
         tree.file("sub/b.txt", 300000);
       },
       "",
       0,
       {"scanne "}},
      // The counting pass logs it, the question takes OK, the reading pass logs it again, the
      // mail question takes OK and the mail has no desktop to go to.
      {"folder that is not there",
       [](const TempTree&) {},
       "/nichtda/",
       1,
       {"Trotzdem weitermachen?\n", "Mail: mailto:wartung@example.org?"}},
      {"folder name with an escape sequence",
       [](const TempTree& tree) { tree.file(kEvilName + "/sub/c.bin", 70000); },
       "/" + kEvilName,
       0,
       {kEvilShown}},
      {"folder name that poses as another line or another name",
       [](const TempTree& tree) { tree.file(kPosingName + "/c.bin", 70000); },
       "/" + kPosingName,
       0,
       {"Leses oder lasses: ", kPosingShown + "/\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempTree tree;
    row.build(tree);
    const std::string start = tree.root() + row.start;
    const Finished run = harness::run_unattended(UnattendedRun{{start}, "", "", {}, "", false});
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(without_figures(run.out), without_figures(scripted_report({start})));
    EXPECT_FALSE(has_escape(run.out));
    EXPECT_FALSE(has_escape(run.err)) << run.err;
    for (const char* raw : {"\xE2\x80\xA8", "\xE2\x80\xAE"}) {
      EXPECT_EQ(run.out.find(raw), std::string::npos) << run.out;
      EXPECT_EQ(run.err.find(raw), std::string::npos) << run.err;
    }
    for (const std::string& text : row.on_stderr) {
      EXPECT_NE(run.err.find(text), std::string::npos) << text << " not in:\n" << run.err;
    }
  }
}

TEST(Unattended, CommandLineRefusesNonsenseAndNamesARelativeFolderWhole) {
  if (!have_binary()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  TempTree tree;
  tree.file("-x/inhalt.txt", 100);
  tree.file("daten/a.txt", 1000);
  // The working folder as the system names it (the temporary folder may lie behind a link).
  const std::string here = std::filesystem::canonical(tree.root()).string();
  struct Row {
    std::string arg;
    int status;
    std::string header_path;  // after "Pfad=" in the report's first line; "-": no report
    std::string on_stderr;    // a text standard error holds
    std::string on_stdout;    // a text standard output holds
  };
  const Row rows[] = {
      {"-h", 0, "-", "", "Aufruf:  scanwerk [ORDNER]"},
      {"-y", 64, "-", usage_text("-y"), ""},
      {"--bogus", 64, "-", usage_text("--bogus"), ""},
      {"--json", 64, "-", usage_text("--json", true), ""},
      {"daten", 0, here + "/daten/", "Leses oder lasses: " + here + "/daten/\n", ""},
      {"./daten/nichtda/", 1, "", "Leses oder lasses: " + here + "/daten/nichtda/\n",
       "1. " + here + "/daten/nichtda/ ist kein lesbares Verzeichnis!"},
      {"./", 0, here + "/", "Leses oder lasses: " + here + "/\n", ""},
      // A folder whose name looks like an option is tested when it exists.
      {"-x", 0, here + "/-x/", "Leses oder lasses: " + here + "/-x/\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arg);
    const Finished run =
        harness::run_unattended(UnattendedRun{{row.arg}, "", tree.root(), {}, "", false});
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE(run.err.find(row.on_stderr), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(row.on_stdout), std::string::npos) << run.out;
    if (row.header_path == "-") {
      // No run: no window, no report, no mail offer.
      EXPECT_EQ(run.out.find("Pfad="), std::string::npos) << run.out;
      EXPECT_EQ(run.err.find("Leses oder lasses"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("Mail"), std::string::npos) << run.err;
      if (row.status == kExitUsage) {
        EXPECT_EQ(run.err, row.on_stderr);
        EXPECT_EQ(run.out, "");
      }
    } else {
      const std::string header = run.out.substr(0, run.out.find('\n'));
      const std::string path = header.substr(header.find("Pfad=") + 5);
      EXPECT_EQ(path, row.header_path) << header;
    }
  }
}

TEST(Unattended, EmptyTreeGivesTheBareHeader) {
  if (!have_binary()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  TempTree tree;
  const Finished run = harness::run_unattended(UnattendedRun{{tree.root()}, "", "", {}, "", false});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::regex_match(
      run.out, std::regex("Scanwerk V11\\.11\\.1999, [0-9]{2}\\.[0-9]{2}\\.20[0-9]{2}, "
                          "[0-9]{2}:[0-9]{2}:[0-9]{2}, Pfad=\n\n")))
      << run.out;
}

// A setting with a value it does not take is named on standard error, first thing, and the
// run goes on with the default (here: the page cache dropped, the one filesystem).
TEST(Unattended, AnUnknownSettingValueIsNamedAndTheRunGoesOn) {
  if (!have_binary()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  TempTree tree;
  tree.file("a.txt", 1000);
  const Finished run = harness::run_unattended(
      UnattendedRun{{tree.root()}, "", "", {"SCANWERK_CACHE=behalten"}, "", false});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.rfind("Scanwerk: Unbekannter Wert \"behalten\" für SCANWERK_CACHE (möglich: "
                          "keep); es gilt die Voreinstellung.\n",
                          0),
            0u)
      << run.err;
  EXPECT_NE(run.out.find("1 Dateien, 0 Ordner"), std::string::npos) << run.out;
}

TEST(Unattended, AReportThatCannotBeWrittenIsNotLostSilently) {
  if (!have_binary()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  TempTree tree;
  tree.file("a.txt", 1000);
  struct Row {
    const char* name;
    UnattendedRun run;
  };
  const Row rows[] = {
      {"full disk", UnattendedRun{{tree.root()}, "", "", {}, "/dev/full", false}},
      {"closed pipe", UnattendedRun{{tree.root()}, "", "", {}, "", true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Finished run = harness::run_unattended(row.run);
    // The unexpected-error report follows: exit status 2.
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("Bericht konnte nicht auf die Standardausgabe geschrieben werden"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Kann Clipboard nicht öffnen"), std::string::npos) << run.err;
  }
}

// No memory for the read buffer at start-up: the run's trap reports "Speicher voll" (-12) in
// los, exit status 2, never an abort. A preload library refuses page-aligned memory.
TEST(Unattended, NoMemoryForTheReadBufferIsReportedAsError12) {
  if (!have_binary()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
#ifndef SCANWERK_NO_READ_BUFFER
  GTEST_SKIP() << "no preload library in this build (the sanitizer's runtime must come first)";
#else
  TempTree tree;
  tree.file("a.txt", 1000);
  const Finished run = harness::run_unattended(UnattendedRun{
      {tree.root()}, "", "", {std::string("LD_PRELOAD=") + SCANWERK_NO_READ_BUFFER}, "", false});
  EXPECT_EQ(run.status, kExitFailureReported) << run.err;
  EXPECT_NE(run.err.find("Unerwarteter Programmfehler 'Speicher voll' in Programmteil 'los' "
                         "passiert!"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "");
#endif
}

TEST(Unattended, FolderDialogReadsOneLine) {
  if (!have_binary()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  TempTree tree;
  tree.file("sub/a.txt", 1000);
  struct Row {
    const char* name;
    std::string input;
    std::string header_end;  // how the header line of the report ends; empty: no report
  };
  const Row rows[] = {
      {"relative to the working folder", "sub\n", ", Pfad=" + tree.root() + "/sub/\n"},
      {"absolute", tree.path("sub") + "\n", ", Pfad=" + tree.root() + "/sub/\n"},
      {"empty line", "\n", ""},
      {"no input", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Finished run =
        harness::run_unattended(UnattendedRun{{}, row.input, tree.root(), {}, "", false});
    EXPECT_EQ(run.status, 0) << run.err;
    if (row.header_end.empty()) {
      EXPECT_EQ(run.out, "");
    } else {
      const std::string first_line = run.out.substr(0, run.out.find('\n') + 1);
      EXPECT_TRUE(first_line.size() > row.header_end.size() &&
                  first_line.compare(first_line.size() - row.header_end.size(),
                                     row.header_end.size(), row.header_end) == 0)
          << run.out;
    }
  }
}

// The folder line of standard input is at most a text long: an endless input (/dev/zero) or a
// longer line is a usage error at once, a line at the limit is a folder. A stop while the line
// waits ends the program with the stopped status, with nothing to report.
TEST(Unattended, TheFolderLineIsBoundedAndAStopEndsItsWait) {
  if (!have_binary()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  TempTree tree;
  tree.file("a.txt", 1000);
  // An absolute line of exactly the limit that names nothing: its parent, the tree, is tested.
  const std::string at_limit = tree.root() + "/" + std::string(32760 - tree.root().size() - 1, 'n');
  struct Row {
    const char* name;
    std::string input;  // written to a pipe that is then closed; "/dev/zero" for that file
    bool signal;        // the pipe is held open, nothing written, and SIGTERM comes
    int status;
    std::string err_part;
    std::string out_start;
  };
  const Row rows[] = {
      {"endless input", "/dev/zero", false, 64, "länger als 32.760 Bytes", ""},
      {"one byte past the limit", at_limit + "n\n", false, 64, "länger als 32.760 Bytes", ""},
      {"a line at the limit", at_limit + "\n", false, 0, "", "Scanwerk V11.11.1999, "},
      {"SIGTERM while the line waits", "", true, 3, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempTree outputs;
    testing::Spawn how;
    how.argv = {harness::binary()};
    how.environment = harness::child_environment();
    how.folder = tree.root();
    int pipe_fds[2] = {-1, -1};
    if (row.input == "/dev/zero") {
      how.in = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    } else {
      ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
      how.in = pipe_fds[0];
    }
    how.out = open(outputs.path("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    how.err = open(outputs.path("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    how.default_signals = {SIGTERM};
    const pid_t pid = testing::spawn(how);
    close(how.in);
    close(how.out);
    close(how.err);
    ASSERT_GT(pid, 0);
    signal(SIGPIPE, SIG_IGN);
    if (pipe_fds[1] >= 0 && !row.signal) {
      // Written while the program reads; it may stop reading before the end.
      const ssize_t written = write(pipe_fds[1], row.input.data(), row.input.size());
      (void)written;
      close(pipe_fds[1]);
      pipe_fds[1] = -1;
    }
    if (row.signal) {
      // The program waits for its line, then the signal comes (a signal that came sooner, while
      // it was starting, ends it the same way).
      ASSERT_TRUE(testing::eventually([&] {
        return file_text("/proc/" + std::to_string(pid) + "/stat").find(") S ") !=
               std::string::npos;
      }));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_EQ(kill(pid, SIGTERM), 0);
    }
    EXPECT_EQ(harness::wait_for_exit(pid, 20000), row.status) << file_text(outputs.path("err"));
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    const std::string out = file_text(outputs.path("out"));
    const std::string err = file_text(outputs.path("err"));
    EXPECT_NE(err.find(row.err_part), std::string::npos) << err.substr(0, 500);
    if (row.status == 64) {
      EXPECT_LT(err.size(), 2000u) << "the refused line is not repeated";
    }
    if (row.out_start.empty()) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(out.rfind(row.out_start, 0), 0u) << out;
      EXPECT_NE(out.find(", Pfad=" + tree.root() + "/\n"), std::string::npos) << out;
    }
  }
}

// The terminal's mode once the program ended: line editing and echo as before.
void expect_mode_given_back(const PtyRun& run) {
  termios mode{};
  ASSERT_EQ(tcgetattr(run.master(), &mode), 0);
  EXPECT_NE(mode.c_lflag & ICANON, 0u);
  EXPECT_NE(mode.c_lflag & ECHO, 0u);
}

// A key, Ctrl-C, SIGTERM or SIGHUP: the reading pass stops and the report comes, exit status 3.
TEST(Attended, AKeyOrCtrlCStopsTheReadingPassAndTheReportStillComes) {
  if (!have_binary()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  struct Row {
    const char* name;
    std::string key;
  };
  const Row rows[] = {{"any key", "x"},
                      {"cursor key", "\x1b[A"},
                      {"Ctrl-C", "\x03"},
                      {"SIGTERM", ""},
                      {"SIGHUP", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempTree tree;
    TempTree outputs;
    sparse_file(tree, kEvilName + "/gross1.bin", 64);
    sparse_file(tree, kEvilName + "/gross2.bin", 64);
    const std::string report = outputs.path("report.txt");
    PtyRun run({tree.root()}, "", report);
    if (!run.started()) GTEST_SKIP() << "no pseudo-terminal to be had";
    // The status block, then the same block redrawn over itself.
    ASSERT_TRUE(run.wait_for(std::string(kAbortHint))) << run.screen();
    const std::size_t first = run.screen().find(kAbortHint);
    ASSERT_TRUE(run.wait_for(std::string(kAbortHint), first + 1)) << run.screen();
    const std::string redraw = run.screen().substr(first);
    EXPECT_TRUE(std::regex_search(redraw, std::regex("\r\x1b\\[[0-9]+A\r\x1b\\[J")));
    EXPECT_NE(run.screen().find(tree.root() + "/" + kEvilShown + "/gross"), std::string::npos);
    if (row.key.empty()) {
      run.send_signal(std::string(row.name) == "SIGTERM" ? SIGTERM : SIGHUP);
    } else {
      run.type(row.key);
    }
    ASSERT_TRUE(run.wait_for("[Enter] OK ")) << run.screen();
    run.type("\r");
    EXPECT_EQ(run.finish(), kExitStopped) << run.screen();
    EXPECT_EQ(run.screen().find("\x1b]0;pwned"), std::string::npos);
    EXPECT_NE(run.screen().find('\x07'), std::string::npos);  // the 880 Hz tone's bell
    const std::string text = file_text(report);
    EXPECT_EQ(text.rfind("Scanwerk V11.11.1999, ", 0), 0u) << text;
    EXPECT_NE(text.find(", Pfad=" + tree.root() + "/\n"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\n1\\. Es wurden [0-9.]+ bytes nicht "
                                                   "gelesen!\n\n$")))
        << text;
    expect_mode_given_back(run);
  }
}

TEST(Attended, EndingEarlyGivesTheTerminalItsModeBack) {
  if (!have_binary()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  struct Row {
    const char* name;
    void (*end)(PtyRun& run);
    int status;
  };
  const Row rows[] = {
      // The first one stops the reading pass; the result box shows that it was taken.
      {"second Ctrl-C",
       [](PtyRun& run) {
         run.type("\x03");
         ASSERT_TRUE(run.wait_for(kResult)) << run.screen();
         run.type("\x03");
       },
       130},
      {"second SIGTERM",
       [](PtyRun& run) {
         run.send_signal(SIGTERM);
         ASSERT_TRUE(run.wait_for(kResult)) << run.screen();
         run.send_signal(SIGTERM);
       },
       128 + SIGTERM},
      {"second SIGHUP",
       [](PtyRun& run) {
         run.send_signal(SIGHUP);
         ASSERT_TRUE(run.wait_for(kResult)) << run.screen();
         run.send_signal(SIGHUP);
       },
       128 + SIGHUP},
      {"Ctrl-C, then SIGTERM",
       [](PtyRun& run) {
         run.type("\x03");
         ASSERT_TRUE(run.wait_for(kResult)) << run.screen();
         run.send_signal(SIGTERM);
       },
       128 + SIGTERM},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempTree tree;
    TempTree outputs;
    sparse_file(tree, "gross.bin", 64);
    const std::string report = outputs.path("report.txt");
    PtyRun run({tree.root()}, "", report);
    if (!run.started()) GTEST_SKIP() << "no pseudo-terminal to be had";
    ASSERT_TRUE(run.wait_for(std::string(kAbortHint))) << run.screen();
    row.end(run);
    EXPECT_EQ(run.finish(), row.status) << run.screen();
    EXPECT_EQ(file_text(report), "");
    expect_mode_given_back(run);
  }
}

// One exchange with the program: wait until the terminal shows `shown`, then type `keys`.
struct Exchange {
  std::string shown;
  std::string keys;
};

void play(PtyRun& run, const std::vector<Exchange>& exchanges) {
  std::size_t from = 0;
  for (const Exchange& exchange : exchanges) {
    SCOPED_TRACE(exchange.shown);
    ASSERT_TRUE(run.wait_for(exchange.shown, from)) << run.screen();
    from = run.screen().find(exchange.shown, from) + exchange.shown.size();
    run.type(exchange.keys);
  }
}

TEST(Attended, PromptsAnswerToEnterAndEsc) {
  if (!have_binary()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  TempTree tree;
  tree.file("messdaten/a.txt", 5000);
  const std::string missing = tree.root() + "/nichtda/";
  const std::string entry = "1. " + missing + " ist kein lesbares Verzeichnis!\n";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::vector<Exchange> exchanges;
    int status;
    std::string report;  // standard output with the figures taken out
  };
  const Row rows[] = {
      {"error question, Esc: the log alone, end",
       {missing},
       {{"Trotzdem weitermachen?", ""}, {kQuestion, "\x1b"}},
       kExitStopped,
       entry},
      {"error question, Enter: reading pass, result, mail question Esc",
       {missing},
       {{kQuestion, "\r"}, {kResult, "\r"}, {"vorbereitet werden?", ""}, {kQuestion, "\x1b"}},
       1,
       without_figures(scripted_report({missing}))},
      // Ctrl-C stops the run there as in the reading pass: the outcome and the report follow,
      // with nothing read.
      {"error question, Ctrl-C stops",
       {missing},
       {{kQuestion, "\x03"}, {kResult, "\r"}, {"vorbereitet werden?", ""}, {kQuestion, "\x1b"}},
       3,
       "Scanwerk V11.11.1999, 01.01.2000, 00:00:00, Pfad=\n" + entry + "\n"},
      {"folder prompt with Tab completion",
       {},
       {{"> ", "mess\t"}, {"messdaten/", "\r"}, {kResult, "\r"}},
       0,
       without_figures(scripted_report({tree.path("messdaten/")}))},
      {"folder prompt, Esc", {}, {{"> ", "\x1b"}}, 0, ""},
      {"folder prompt, Ctrl-C stops", {}, {{"> ", "\x03"}}, 3, ""},
      {"folder prompt, empty answer", {}, {{"> ", "\r"}}, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempTree outputs;
    const std::string report = outputs.path("report.txt");
    PtyRun run(row.args, tree.root(), report);
    if (!run.started()) GTEST_SKIP() << "no pseudo-terminal to be had";
    play(run, row.exchanges);
    EXPECT_EQ(run.finish(), row.status) << run.screen();
    EXPECT_EQ(without_figures(file_text(report)), without_figures(row.report));
    expect_mode_given_back(run);
  }
}

}  // namespace
}  // namespace scanwerk::terminal
