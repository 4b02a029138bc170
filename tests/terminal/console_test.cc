// The window and desk services of the terminal front end in this process: over pipes
// (unattended) and over a real pseudo-terminal (attended).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "platform/stop_signals.h"
#include "platform/terminal/signals.h"
#include "platform/terminal/terminal_frontend.h"
#include "support/eventually.h"
#include "support/temp_tree.h"
#include "terminal/terminal_harness.h"

namespace scanwerk::terminal {
namespace {

using harness::read_now;
using harness::read_until;

// Owns both descriptors and closes them at the end. An end is -1 when pipe2 failed or when a test
// has closed it early; the destructor passes over such an end.
struct Pipe {
  Pipe() {
    int fds[2];
    // O_NONBLOCK applies to both ends, so reading an empty pipe returns at once with EAGAIN
    // instead of hanging a test that expects no output.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
  int read_end = -1;
  int write_end = -1;
};

// An unattended front end over pipes, with a clock the test moves.
// `report_fd` replaces the pipe of standard output when given.
struct Unattended {
  // `report_fd` is only borrowed: the test that opened it closes it. The pipes are declared before
  // `channels`, so their descriptors already exist when make_channels reads them here.
  explicit Unattended(int report_fd = -1) : channels(make_channels(report_fd)) {}
  Channels make_channels(int report_fd) {
    // With SIGPIPE ignored, a write to a pipe without a reader returns EPIPE, which the "closed
    // pipe" row needs; by default the signal would end the whole test process. The setting is
    // process-wide and stays after this object is gone.
    signal(SIGPIPE, SIG_IGN);
    Channels made;
    made.attended = false;
    made.report_out = report_fd >= 0 ? report_fd : report.write_end;
    made.log_out = log.write_end;
    made.line_in = line.read_end;
    return made;
  }
  std::string out() { return read_now(report.read_end); }
  std::string err() { return read_now(log.read_end); }

  // The order of these members matters: pipes, then channels, then the clock value, then the
  // console built from them, then the window and desk that refer to the console. Destruction runs
  // the other way round, so the console outlives its two users.
  Pipe report, log, line;
  Channels channels;
  std::int64_t now = 100000;
  // The lambda reads `now` at each call, so a test moves time simply by adding milliseconds to the
  // member. It captures `this`, which ties the console to this very object.
  Console console{channels, [this] { return now; }};
  TerminalWindow window{console};
  TerminalDesk desk{console};
};

// What the graph step does to the window, in its order, with `status` as the status text.
void graph_step(WindowService& window, const std::string& status, int progress_x) {
  window.clear(7);
  window.set_colour(kCyan);
  window.filled_rectangle(0, 13, progress_x, 26);
  window.set_colour(kBlack);
  window.print_text(status + " ");
  window.set_colour(kRed);
  window.print_text(std::string(kAbortHint));
  window.set_colour(kBlue);
  // The blue lines form the border of the later fill: along y = 100 to progress_x, then down to
  // the bottom edge. They must be drawn before flood_fill, which starts at the lower left and
  // stops at blue.
  window.point(0, 100);
  window.line_to(progress_x, 100);
  window.line_to(progress_x, 156);
  window.set_colour(kCyan);
  window.flood_fill(0, 155, kBlue);
}

// Nobody can answer here, so even the question with a cancel button yields kIdOk. The expected
// text is the caption, a line end, then the text with LF line ends, all on the log channel;
// standard output stays empty for the report.
TEST(UnattendedDesk, MessageBoxesTakeOkAndShowTheirText) {
  struct Row {
    const char* name;
    std::string text;
    std::string caption;
    int flags;
    std::string shown;
  };
  const std::string long_text(300, 'x');
  std::string umlauts;
  // Each "ä" takes two bytes in UTF-8, so this makes 600 bytes but 300 characters, which is over
  // the limit by either count.
  for (int i = 0; i < 300; ++i) umlauts += "ä";
  const Row rows[] = {
      {"question", "1 Scannfehler passiert!\r\nTrotzdem weitermachen?", "Scanwerk", 0x21,
       "Scanwerk\n1 Scannfehler passiert!\nTrotzdem weitermachen?\n"},
      {"result", "", "Scanwerk: (Daten auch im Clipbrd)", 0,
       "Scanwerk: (Daten auch im Clipbrd)\n\n"},
      {"text and caption cut at 240 characters", long_text, long_text, 0x40,
       std::string(240, 'x') + "\n" + std::string(240, 'x') + "\n"},
      // 240 umlauts are 480 bytes: a cut by bytes would keep 120 of them.
      {"umlauts count once each", umlauts, "Scanwerk", 0,
       "Scanwerk\n" + umlauts.substr(0, 480) + "\n"},
      {"control characters escaped", "a\x1b[2Jb", "c\x07", 0, "c\\x07\na\\x1B[2Jb\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Unattended front;
    EXPECT_EQ(front.desk.message_box(row.text, row.caption, row.flags), kIdOk);
    EXPECT_EQ(front.err(), row.shown);
    EXPECT_EQ(front.out(), "");
  }
}

TEST(UnattendedDesk, FolderDialogTakesOneLineOfInput) {
  struct Row {
    const char* name;
    std::string input;
    std::string answer;
  };
  const Row rows[] = {
      {"relative name", "daten\nnoch eine Zeile\n", "/start/daten"},
      {"absolute name with CR LF", "/srv/x\r\n", "/srv/x"},
      {"last line without LF", "/srv/y", "/srv/y"},
      {"empty line cancels", "\ndaten\n", ""},
      {"end of input cancels", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Unattended front;
    // The row with empty input writes zero bytes, which returns 0 and so passes this check too.
    ASSERT_EQ(write(front.line.write_end, row.input.data(), row.input.size()),
              static_cast<ssize_t>(row.input.size()));
    // Closing the write end is what turns "nothing more to read" into end of input. The rows
    // without a final LF depend on it: an open, empty non-blocking pipe would report EAGAIN
    // instead.
    close(front.line.write_end);
    // Keeps the destructor of Pipe from closing the same number a second time, when it may already
    // belong to another descriptor.
    front.line.write_end = -1;
    EXPECT_EQ(front.desk.file_open_dialog("Titel", "*.*", "egal", "/start"), row.answer);
    EXPECT_EQ(front.out(), "");
  }
}

// clipboard_clear must leave no trace in the output: the text is compared whole, and only its CR
// LF pairs become LF. The blank line at the end of the report is kept.
TEST(UnattendedDesk, ReportGoesToStandardOutputWithLfLineEnds) {
  Unattended front;
  front.desk.clipboard_clear();
  front.desk.clipboard_set_text("Kopf, Pfad=/a/\r\nZeile\r\n1. Fehler\r\n\r\n");
  EXPECT_EQ(front.out(), "Kopf, Pfad=/a/\nZeile\n1. Fehler\n\n");
  EXPECT_EQ(front.err(), "");
}

// Each row opens an output on which writing fails: /dev/full gives ENOSPC, a pipe whose read end
// is closed gives EPIPE. The failure must be thrown as number 67 and also be explained on the log
// channel with the system's reason.
TEST(UnattendedDesk, AReportThatCannotBeWrittenFailsVisibly) {
  struct Row {
    const char* name;
    int (*open_output)();
    const char* reason;
  };
  const Row rows[] = {
      {"full disk", [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); }, "No space"},
      {"closed pipe",
       [] {
         int fds[2];
         if (pipe2(fds, O_CLOEXEC) != 0) return -1;
         close(fds[0]);
         return fds[1];
       },
       "Broken pipe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int output = row.open_output();
    // A negative descriptor must stop the row here, since Unattended takes it to mean "use the
    // ordinary pipe", and the write would then succeed.
    ASSERT_GE(output, 0);
    Unattended front(output);
    try {
      front.desk.clipboard_set_text("Bericht\r\n");
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number, 67);
    }
    const std::string err = front.err();
    EXPECT_NE(err.find("Bericht konnte nicht"), std::string::npos) << err;
    EXPECT_NE(err.find(row.reason), std::string::npos) << err;
    close(output);
  }
}

TEST(UnattendedWindow, TitleKeepsAtMost127Characters) {
  Unattended front;
  front.window.open_window(1920, 1080, 400, 156);
  std::string title = "Leses oder lasses: /";
  while (title.size() < 400) title += "ü";
  std::string shown = "Leses oder lasses: /";
  // The start of the title has 20 characters, so 107 umlauts fill it up to 127. The input holds
  // 400 bytes, that is 20 + 190 characters; a cut by bytes would keep far fewer umlauts than
  // expected here.
  for (int i = 0; i < 127 - 20; ++i) shown += "ü";
  front.window.set_title(title);
  EXPECT_EQ(front.window.title(), shown);
  EXPECT_EQ(front.err(), shown + "\n");
}

TEST(UnattendedWindow, ProgressLinesComeAtMostEveryFiveSeconds) {
  Unattended front;
  front.window.open_window(1920, 1080, 400, 156);
  front.window.set_title("Leses oder lasses: /daten/");
  EXPECT_EQ(front.err(), "Leses oder lasses: /daten/\n");

  // The counting pass: one line per folder, shown as progress.
  front.window.clear_white();
  front.window.print_text("scanne /daten/a\r\n");
  // At 4999 ms after the first line the second is dropped, not put off: one millisecond later only
  // the line for /daten/c appears.
  front.now += 4999;
  front.window.print_text("scanne /daten/b\r\n");
  EXPECT_EQ(front.err(), "scanne /daten/a\n");
  front.now += 1;
  front.window.print_text("scanne /daten/c\r\n");
  EXPECT_EQ(front.err(), "scanne /daten/c\n");
  // An error log (several lines in one print) is shown whole, at once.
  front.window.clear_white();
  // The clock has not moved since the line before, so this text shows that a print of several
  // lines is not subject to the five-second limit.
  front.window.print_text("1. /daten/x/ ist kein lesbares Verzeichnis!\r\n\r\n");
  EXPECT_EQ(front.err(), "1. /daten/x/ ist kein lesbares Verzeichnis!\n\n");

  // The reading pass: the status lines joined, without the hint, no more than every 5 s.
  front.window.set_transparent(true);
  const std::string status = "/daten/a.bin\r\n1 GB\r\n2 Dateien, 1 Ordner";
  front.now += 5000;
  graph_step(front.window, status, 100);
  EXPECT_EQ(front.window.next_event(), WindowEvent::kNone);
  EXPECT_EQ(front.err(), "/daten/a.bin | 1 GB | 2 Dateien, 1 Ordner\n");
  front.now += 490;
  graph_step(front.window, status, 120);
  front.window.next_event();
  EXPECT_EQ(front.err(), "");
  // 490 + 4510 makes exactly 5000 ms since the last line shown; the step at 490 ms printed nothing
  // and did not restart the interval.
  front.now += 4510;
  graph_step(front.window, "/daten/b.bin\x1b[1m", 140);
  front.window.next_event();
  EXPECT_EQ(front.err(), "/daten/b.bin\\x1B[1m\n");

  // After the reading pass the log printed in the grey window comes before the next box.
  front.window.clear(7);
  front.window.print_text("1. Es wurden 5 bytes nicht gelesen!\r\n\r\n");
  EXPECT_EQ(front.err(), "");
  front.desk.tone(0, 9);  // below 20 Hz: silent and at once
  EXPECT_EQ(front.err(), "1. Es wurden 5 bytes nicht gelesen!\n\n");
  EXPECT_EQ(front.out(), "");
}

// A fake xdg-open in a folder of its own, put first on PATH, with a desktop set or not.
class DesktopEnvironment {
 public:
  // The script stores its first argument unchanged in the file "url" and ends with `exit_status`,
  // so a test can check both what was handed over and how a failing helper is treated.
  DesktopEnvironment(const testing::TempTree& tree, int exit_status, bool desktop) {
    const std::string script = tree.path("bin/xdg-open");
    tree.folder("bin");
    // The stream is a temporary, closed at the end of this statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << tree.path("url") << "'\n"
                          << "echo 'nicht auf die Standardausgabe'\nexit " << exit_status << "\n";
    tree.chmod("bin/xdg-open", 0755);
    // PATH has to be saved first: the new value below is built from old_[0]. The old folders stay
    // behind the fake one, so other programs are still found.
    save("PATH");
    save("DISPLAY");
    save("WAYLAND_DISPLAY");
    setenv("PATH", (tree.path("bin") + ":" + old_[0].second).c_str(), 1);
    // Removed in both cases, so that `desktop` alone decides through DISPLAY, whatever session the
    // tests run in.
    unsetenv("WAYLAND_DISPLAY");
    if (desktop) {
      setenv("DISPLAY", ":97", 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  ~DesktopEnvironment() {
    for (const auto& [name, value] : old_) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
  }

 private:
  // Copies the value, since a later setenv may invalidate the pointer from getenv. An unset
  // variable is stored as an empty string, which the destructor turns back into unsetenv.
  void save(const char* name) {
    const char* value = std::getenv(name);
    old_.emplace_back(name, value != nullptr ? value : "");
  }
  std::vector<std::pair<std::string, std::string>> old_;
};

// Unattended, the mail question took OK by itself: the link is printed, and no mail program is
// opened, whatever desktop is reachable.
TEST(Desk, UnattendedMailIsPrintedNeverOpened) {
  const std::string url = "mailto:a@b.example?subject=x%20y&body=";
  for (const bool desktop : {true, false}) {
    SCOPED_TRACE(desktop ? "desktop reachable" : "no desktop");
    testing::TempTree tree;
    DesktopEnvironment environment(tree, 0, desktop);
    Unattended front;
    front.desk.shell_execute(url);
    EXPECT_FALSE(std::filesystem::exists(tree.path("url"))) << "xdg-open ran unattended";
    EXPECT_EQ(front.err(), "Mail: " + url + "\n");
    EXPECT_EQ(front.out(), "");
  }
}

// An attended front end over a pseudo-terminal: the test plays the terminal on the master side.
struct Attended {
  // When no pseudo-terminal can be opened, `ok` stays false and the three pointers stay null; each
  // test therefore checks `ok` before using them.
  Attended() {
    winsize size{};
    size.ws_col = 60;
    size.ws_row = 20;
    ok = openpty(&master, &slave, nullptr, nullptr, &size) == 0;
    if (!ok) return;
    termios mode{};
    tcgetattr(slave, &mode);
    // Without ICANON a key arrives without waiting for Enter; without ECHO the master side reads
    // back only what the front end wrote, not the test's own keys. VMIN and VTIME of 0 make a read
    // return at once when no key is there.
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &mode);
    channels.attended = true;
    channels.tty_in = slave;
    channels.tty_out = slave;
    channels.report_out = report.write_end;
    channels.log_out = log.write_end;
    // Built here rather than as a plain member because the channels are complete only now. The
    // clock stands still at 0, so these tests do not depend on elapsed time.
    console = std::make_unique<Console>(channels, [] { return 0; });
    window = std::make_unique<TerminalWindow>(*console);
    desk = std::make_unique<TerminalDesk>(*console);
  }
  ~Attended() {
    if (!ok) return;
    close(master);
    close(slave);
  }
  // What the terminal got since the last call.
  std::string screen() { return read_now(master); }

  bool ok = false;
  int master = -1, slave = -1;
  Pipe report, log;
  Channels channels;
  std::unique_ptr<Console> console;
  std::unique_ptr<TerminalWindow> window;
  std::unique_ptr<TerminalDesk> desk;
};

// Attended, the user answered the mail question: the link goes to the desktop's opener when one
// is reachable, and to standard error when none is or the opener fails.
TEST(AttendedDesk, MailGoesToTheDesktopOrToStandardError) {
  // Blanks, quotes and shell syntax must reach xdg-open as one untouched argument.
  const std::string url = "mailto:a@b.example?subject=x%20y&body=$(touch%20nie);'q' \"z\"";
  struct Row {
    const char* name;
    bool desktop;
    int helper_status;
    bool handed_over;
  };
  const Row rows[] = {
      {"desktop: xdg-open takes it", true, 0, true},
      {"desktop, but xdg-open fails", true, 4, false},
      {"no desktop", false, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempTree tree;
    DesktopEnvironment environment(tree, row.helper_status, row.desktop);
    Attended term;
    if (!term.ok) GTEST_SKIP() << "no pseudo-terminal to be had";
    term.desk->shell_execute(url);
    std::ifstream handed(tree.path("url"));
    std::stringstream argument;
    argument << handed.rdbuf();
    if (row.desktop) {
      EXPECT_EQ(argument.str(), url);
    } else {
      EXPECT_FALSE(handed.is_open()) << "xdg-open ran without a desktop";
    }
    EXPECT_EQ(read_now(term.log.read_end), row.handed_over ? "" : "Mail: " + url + "\n");
    EXPECT_EQ(read_now(term.report.read_end), "");
  }
}

TEST(AttendedWindow, StatusBlockIsRedrawnInPlace) {
  Attended term;
  if (!term.ok) GTEST_SKIP() << "no pseudo-terminal to be had";
  term.window->open_window(1920, 1080, 400, 156);
  term.window->set_client_size(400, 156);
  term.window->set_transparent(true);
  // A file name that would set the terminal's title if it were sent raw. Escaping comes before the
  // cut: the escaped start has 23 characters, leaving room for 36 of the 80 "n" in 59 columns.
  const std::string evil = "/daten/\x1b]0;pwned\x07" + std::string(80, 'n');
  graph_step(*term.window, evil + "\r\n2 Dateien, 1 Ordner", 200);
  EXPECT_EQ(term.window->next_event(), WindowEvent::kNone);
  const std::string first = term.screen();
  // Two status lines (the first cut to the terminal's 60 columns less one) and four curve rows.
  const std::string shown_name = ("/daten/\\x1B]0;pwned\\x07" + std::string(80, 'n')).substr(0, 59);
  EXPECT_EQ(first.find("\x1b]0;"), std::string::npos);
  EXPECT_NE(first.find(shown_name + "\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("2 Dateien, 1 Ordner " + std::string(kAbortHint)), std::string::npos);
  EXPECT_NE(first.find("██████"), std::string::npos);  // the curve's fill, left half
  EXPECT_EQ(first.find("\x1b[6A"), std::string::npos);

  graph_step(*term.window, "/daten/b\r\n3 Dateien, 1 Ordner", 300);
  term.window->next_event();
  const std::string second = term.screen();
  // Up over the six lines of the previous block, erase, draw anew.
  EXPECT_EQ(second.rfind("\r\x1b[6A\r\x1b[J", 0), 0u) << second;
  EXPECT_NE(second.find("3 Dateien, 1 Ordner"), std::string::npos);

  // Plain text below the block ends it: the next block starts below, nothing is overdrawn.
  term.window->clear(7);
  term.window->print_text("1. Fehler\r\n");
  term.desk->tone(0, 9);
  EXPECT_EQ(term.screen(), "1. Fehler\r\n");
  graph_step(*term.window, "/daten/c", 300);
  term.window->next_event();
  // No cursor-up this time: the log text closed the old block, and moving up would erase it.
  EXPECT_EQ(term.screen().rfind("\r\x1b[J", 0), 0u);
}

TEST(AttendedWindow, AnyKeyOrCtrlCIsAKeyPress) {
  Attended term;
  if (!term.ok) GTEST_SKIP() << "no pseudo-terminal to be had";
  // Must come before the kill below, as SIGINT would by default end the test process.
  install_signal_handling(-1, nullptr, nullptr);
  term.window->set_transparent(true);
  EXPECT_EQ(term.window->next_event(), WindowEvent::kNone);
  // A cursor key: three bytes, one press, once they came through the line discipline.
  ASSERT_EQ(write(term.master, "\x1b[A", 3), 3);
  // Bytes written to the master reach the slave with a delay; without this wait next_event could
  // look too early and report no key.
  pollfd arrived{term.slave, POLLIN, 0};
  ASSERT_EQ(poll(&arrived, 1, harness::kPatienceMs), 1);
  EXPECT_EQ(term.window->next_event(), WindowEvent::kKeyPress);
  EXPECT_EQ(term.window->next_event(), WindowEvent::kNone);
  // Ctrl-C as the process receives it; the watcher of the stopping signals takes it.
  start_stop_signals();
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  // The signal is counted by the watcher, not at the moment of kill, so the test waits for the
  // count. Afterwards the press is reported once while the count itself stays at 1.
  ASSERT_TRUE(testing::eventually([] { return interrupt_count() == 1; }));
  EXPECT_EQ(term.window->next_event(), WindowEvent::kKeyPress);
  EXPECT_EQ(term.window->next_event(), WindowEvent::kNone);
  EXPECT_EQ(interrupt_count(), 1);
  restore_terminal_mode();
}

TEST(AttendedDesk, PromptsAnswerToEnterAndEsc) {
  struct Row {
    const char* name;
    int flags;
    std::string keys;
    int answer;
    const char* buttons;
  };
  const Row rows[] = {
      {"question, Enter", 0x21, "\r", kIdOk, "[Enter] OK   [Esc] Abbrechen"},
      {"question, Esc", 0x21, "\x1b", kIdCancel, "[Enter] OK   [Esc] Abbrechen"},
      // A cursor key starts with Esc but is no Esc; other keys change nothing.
      {"question, cursor key and letters first", 0x21, "\x1b[Bjn\r", kIdOk,
       "[Enter] OK   [Esc] Abbrechen"},
      {"result box, Esc is OK", 0, "\x1b", kIdOk, "[Enter] OK"},
      {"information box, Enter", 0x40, "\n", kIdOk, "[Enter] OK"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Attended term;
    if (!term.ok) GTEST_SKIP() << "no pseudo-terminal to be had";
    int answer = 0;
    // message_box blocks until a key comes, so it runs in its own thread while this one plays the
    // terminal. `answer` may be read only after join().
    std::thread box([&] {
      answer = term.desk->message_box("Darf dazu eine EMail\r\nvorbereitet werden?", "Scanwerk",
                                      row.flags);
    });
    std::string seen;
    // EXPECT, not ASSERT, so that the keys are still sent and the thread joined after a missing
    // prompt; destroying a joinable std::thread ends the process.
    EXPECT_TRUE(read_until(term.master, seen, row.buttons));
    // Only once the prompt stands: keys typed before it are forgotten.
    if (row.keys.size() > 1 && row.keys[0] == '\x1b') {
      ASSERT_EQ(write(term.master, row.keys.data(), 3), 3);
      ASSERT_EQ(write(term.master, row.keys.data() + 3, row.keys.size() - 3),
                static_cast<ssize_t>(row.keys.size() - 3));
    } else {
      ASSERT_EQ(write(term.master, row.keys.data(), row.keys.size()),
                static_cast<ssize_t>(row.keys.size()));
    }
    box.join();
    EXPECT_EQ(answer, row.answer);
    EXPECT_NE(seen.find("Scanwerk\r\nDarf dazu eine EMail\r\nvorbereitet werden?\r\n"),
              std::string::npos)
        << seen;
  }
}

// Both destinations get the same LF text. Its 12 bytes make 16 base64 characters without padding.
TEST(AttendedDesk, ReportAlsoGoesToTheTerminalsClipboard) {
  Attended term;
  if (!term.ok) GTEST_SKIP() << "no pseudo-terminal to be had";
  term.desk->clipboard_set_text("Kopf\r\nZeile\r\n\r\n");
  EXPECT_EQ(read_now(term.report.read_end), "Kopf\nZeile\n\n");
  // OSC 52 with the text in base64: "Kopf\nZeile\n\n".
  EXPECT_EQ(term.screen(), "\x1b]52;c;S29wZgpaZWlsZQoK\x07");
}

TEST(AttendedDesk, OutcomeTonesRingTheBellOnce) {
  struct Row {
    int frequency_hz;
    int duration_ticks;
    const char* bell;
  };
  // The last two rows each miss one condition: 220 Hz for a single tick is too short, and 19 Hz
  // lies just below the 20 Hz limit although it lasts 9 ticks.
  const Row rows[] = {{880, 4, "\x07"}, {220, 9, "\x07"}, {220, 1, ""}, {19, 9, ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frequency_hz * 100 + row.duration_ticks);
    Attended term;
    if (!term.ok) GTEST_SKIP() << "no pseudo-terminal to be had";
    term.desk->tone(row.frequency_hz, row.duration_ticks);
    EXPECT_EQ(term.screen(), row.bell);
  }
}

}  // namespace
}  // namespace scanwerk::terminal
