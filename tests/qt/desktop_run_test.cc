// Whole runs of the real program on a real X server: the progress window during the reading
// pass (geometry, title and pixels read back from the server), stopping by key or close box,
// the questions answered with real key presses, the standard window, the folder dialog, the
// clipboard after the program has ended, the mail handed to the desktop's mailto: handler, and
// the choice of the front end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "notify/notification_bus.h"
#include "platform/exit_status.h"
#include "qt/x_session.h"
#include "support/eventually.h"
#include "support/german_locale.h"
#include "support/temp_tree.h"

namespace scanwerk::testing {
namespace {

using std::chrono::seconds;

const std::string kResultBox = "^Scanwerk: \\(Daten auch im Clipbrd\\)$";
const std::string kQuestionBox = "^Scanwerk$";

std::string program() {
  const char* binary = std::getenv("SCANWERK_BINARY");
  return binary != nullptr ? binary : "";
}

// Regular-expression form of a literal text, for window names.
std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::strchr(".^$|()[]{}*+?\\", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

class DesktopRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (program().empty()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
    session_ = std::make_unique<XSession>();
    if (!session_->ok()) GTEST_SKIP() << "no X server for the desktop tests: " << session_->why();
    for (const char* tool : {"xdotool", "xwininfo", "xprop", "xclip", "import"}) {
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    }
  }
  void TearDown() override { session_.reset(); }

  std::unique_ptr<Child> start(const std::vector<std::string>& arguments, Environment more = {},
                               const std::string& folder = "") {
    std::vector<std::string> argv = {program()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    more.emplace("SCANWERK_UI", kUnset);
    return std::make_unique<Child>(argv, session_->environment(more), folder);
  }

  XSession& session() { return *session_; }
  std::unique_ptr<XSession> session_;
};

// A tree whose one file reads for a long while: tens of GiB that are a hole on disk.
void big_sparse_file(const TempTree& tree) {
  tree.folder("daten");
  std::ofstream(tree.path("daten/gross.bin"));
  std::filesystem::resize_file(tree.path("daten/gross.bin"), 64ull << 30);
}

TEST_F(DesktopRunTest, ReadingPassShowsTheProgressWindowUntilAKeyOrTheCloseBoxStopsIt) {
  struct Row {
    const char* what;
    std::function<void(XSession&, const std::string& window)> stop;
    const char* screenshot;
  };
  const Row rows[] = {
      {"a key", [](XSession& x, const std::string& id) { x.press_keys(id, {"space"}); },
       "desktop.png"},
      {"the close box",
       [](XSession& x, const std::string& id) { ASSERT_TRUE(send_close_request(x.display(), id)); },
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempTree tree;
    big_sparse_file(tree);
    const std::string start_path = tree.path("daten") + "/";
    auto run = start({tree.path("daten")});
    const std::string id =
        session().wait_for_window("^" + literal("Leses oder lasses: " + start_path) + "$");
    ASSERT_FALSE(id.empty()) << run->err();

    const WindowGeometry client = session().geometry(id);
    EXPECT_EQ(client.width, 400);
    EXPECT_EQ(client.height, 156);
    EXPECT_EQ(client.x, 1920 - 400 - 2);
    EXPECT_EQ(client.y, 1080 - 156 - 2);

    // The reading pass has drawn its first graph step once the progress frame is there.
    std::optional<Picture> picture;
    const Picture::Pixel grey{192, 192, 192}, cyan{0, 255, 255}, black{0, 0, 0};
    EXPECT_TRUE(eventually(
        [&] {
          picture = screenshot(session(), id);
          return picture && picture->at(0, 13) == cyan && picture->at(399, 26) == cyan;
        },
        seconds(20)))
        << "no graph step on screen";
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 400);
    EXPECT_EQ(picture->height, 156);
    struct Spot {
      int x, y;
      Picture::Pixel colour;
      const char* what;
    };
    const Spot spots[] = {
        {399, 0, grey, "background right of the path"},
        {0, 13, cyan, "progress frame, top left"},
        {399, 13, cyan, "progress frame, top right"},
        {0, 26, cyan, "progress frame, bottom left"},
        {399, 26, cyan, "progress frame, bottom right"},
        {0, 39, cyan, "total-rate bar"},
        {399, 51, black, "bar separator"},
        {332, 39, black, "longest scale tick"},
    };
    for (const Spot& spot : spots) {
      SCOPED_TRACE(spot.what);
      EXPECT_EQ(picture->at(spot.x, spot.y), spot.colour);
    }
    if (row.screenshot != nullptr) {
      // For the picture, a few graph steps: until the progress bar has reached x = 20 (5 %).
      eventually(
          [&] {
            const auto later = screenshot(session(), id);
            return later && later->at(20, 20) == cyan;
          },
          seconds(60));
      const char* source = std::getenv("SCANWERK_SOURCE_DIR");
      const char* update = std::getenv("SCANWERK_UPDATE_SCREENSHOT");
      const std::string target =
          (source != nullptr && update != nullptr)
              ? std::string(source) + "/resources/screenshots/" + row.screenshot
              : std::filesystem::current_path().string() + "/" + row.screenshot;
      std::filesystem::create_directories(std::filesystem::path(target).parent_path());
      screenshot(session(), id, target);
    }

    row.stop(session(), id);
    const std::string box = session().wait_for_window(kResultBox);
    ASSERT_FALSE(box.empty()) << run->err();
    EXPECT_TRUE(session().geometry(id).viewable) << "the result box belongs to the open window";
    session().press_keys(box, {"Return"});
    EXPECT_EQ(run->wait(seconds(30)), kExitStopped) << "the status of a stopped run\n"
                                                    << run->err();

    // The program has ended; its report stays on the clipboard.
    const std::string report = session().clipboard();
    EXPECT_EQ(report.rfind("Scanwerk V11.11.1999, ", 0), 0u) << report;
    EXPECT_NE(report.find("Pfad=" + start_path + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("bytes nicht gelesen!"), std::string::npos) << report;
    EXPECT_EQ(report.find('\r'), std::string::npos) << "LF line ends";
  }
}

// Mail recorder: the desktop's mailto: handler in XDG folders of the test's own.
class MailRecorder {
 public:
  MailRecorder() {
    home_.folder("data/applications");
    home_.folder("config");
    record_ = home_.path("url.txt");
    const std::string handler = home_.path("record-mail.sh");
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record_ << ".part'\nmv '"
                           << record_ << ".part' '" << record_ << "'\n";
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    std::ofstream(home_.path("data/applications/record-mail.desktop"))
        << "[Desktop Entry]\nType=Application\nName=Mail recorder\nExec=" << handler
        << " %u\nMimeType=x-scheme-handler/mailto;\n";
    std::ofstream(home_.path("config/mimeapps.list"))
        << "[Default Applications]\nx-scheme-handler/mailto=record-mail.desktop\n";
  }
  Environment environment() const {
    return {{"XDG_DATA_HOME", home_.path("data")},
            {"XDG_CONFIG_HOME", home_.path("config")},
            {"XDG_CURRENT_DESKTOP", kUnset},
            {"DESKTOP_SESSION", kUnset},
            {"KDE_FULL_SESSION", kUnset},
            {"BROWSER", kUnset},
            {"SCANWERK_MAINTAINER", "pruefer@example.org"}};
  }
  const std::string& record() const { return record_; }

 private:
  TempTree home_;
  std::string record_;
};

TEST_F(DesktopRunTest, ErrorQuestionCancelledLeavesTheErrorLogOnTheClipboard) {
  TempTree tree;
  const std::string missing = tree.path("nicht-da") + "/";
  // Started with its output and one more descriptor on a pipe that is read to its end: the
  // clipboard's holder, which lives on, must hold none of them open. The pipe's status is the
  // program's (pipefail).
  auto run = std::make_unique<Child>(
      std::vector<std::string>{"bash", "-c", "set -o pipefail; \"$0\" \"$1\" 3>&1 | cat", program(),
                               missing},
      session().environment({{"SCANWERK_UI", kUnset}}));
  const std::string question = session().wait_for_window(kQuestionBox);
  ASSERT_FALSE(question.empty()) << run->err();
  session().press_keys(question, {"Escape"});
  EXPECT_EQ(run->wait(seconds(30)), kExitStopped) << "stopped before the reading pass\n"
                                                  << run->err();
  const std::string log = session().clipboard();
  EXPECT_NE(log.find(missing), std::string::npos) << log;
  EXPECT_EQ(log.find("Scanwerk V11.11.1999"), std::string::npos) << "the log only: " << log;
}

TEST_F(DesktopRunTest, RunWithErrorsShowsTheStandardWindowAndHandsTheMailOver) {
  if (!have_program("xdg-open")) GTEST_SKIP() << "xdg-open (xdg-utils) is not installed";
  MailRecorder mail;
  TempTree tree;
  const std::string missing = tree.path("nicht-da") + "/";
  auto run = start({missing}, mail.environment());

  const std::string question = session().wait_for_window(kQuestionBox);
  ASSERT_FALSE(question.empty()) << run->err();
  session().press_keys(question, {"Return"});

  // Nothing was read, so the progress window closed; printing the error log opened the
  // standard window with the same title, which owns the result box.
  const std::string box = session().wait_for_window(kResultBox);
  ASSERT_FALSE(box.empty()) << run->err();
  const std::string standard =
      session().wait_for_window("^" + literal("Leses oder lasses: " + missing) + "$", seconds(5));
  ASSERT_FALSE(standard.empty());
  const std::string hints = session().x({"xprop", "-id", standard, "WM_NORMAL_HINTS"}).out;
  EXPECT_EQ(hints.find("maximum size"), std::string::npos) << "resizable: " << hints;
  EXPECT_GT(session().geometry(standard).width, 400);
  session().press_keys(box, {"Return"});

  // The mail question has no owner: the standard window is gone.
  EXPECT_TRUE(
      eventually([&] { return !session().window_shown("^Leses oder lasses"); }, seconds(20)));
  const std::string mail_question = session().wait_for_window(kQuestionBox);
  ASSERT_FALSE(mail_question.empty()) << run->err();
  session().press_keys(mail_question, {"Return"});
  EXPECT_EQ(run->wait(seconds(30)), 1) << "errors were logged\n" << run->err();

  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(mail.record()); }, seconds(20)));
  const std::string url = Child::read_file(mail.record());
  EXPECT_EQ(url.rfind("mailto:pruefer@example.org?", 0), 0u) << url;
  EXPECT_EQ(url.find(' '), std::string::npos) << "percent-encoded as built: " << url;
  // Nothing was read, so no status text follows the header; the error log does.
  const std::string report = session().clipboard();
  EXPECT_NE(report.find("Pfad=\n1. " + missing), std::string::npos) << report;
}

// A pseudo-terminal for a child's standard input, as a shell gives it.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name != nullptr) slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }

 private:
  int master_ = -1, slave_ = -1;
};

// OK at the mail question, and no mail program takes the link (xdg-open finds none for mailto:,
// or there is no xdg-open at all): a box says so and shows the link, selected, to be copied; the
// clipboard keeps the report until the user copies the link.
TEST_F(DesktopRunTest, MailThatNoProgramTakesIsShownAsALinkToCopy) {
  struct Row {
    const char* what;
    bool opener;  // an xdg-open that fails as it does without a mailto: handler (status 3)
  };
  const Row rows[] = {{"xdg-open finds no mail program", true}, {"no xdg-open", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempTree tree;
    tree.folder("bin");
    if (row.opener) {
      std::ofstream(tree.path("bin/xdg-open"))
          << "#!/bin/sh\necho \"xdg-open: no method\" >&2\nexit 3\n";
      tree.chmod("bin/xdg-open", 0755);
    }
    const std::string missing = tree.path("nicht-da") + "/";
    auto run = start({missing}, {{"PATH", tree.path("bin") + (row.opener ? ":/usr/bin:/bin" : "")},
                                 {"SCANWERK_MAINTAINER", "pruefer@example.org"}});
    const std::string question = session().wait_for_window(kQuestionBox);
    ASSERT_FALSE(question.empty()) << run->err();
    session().press_keys(question, {"Return"});
    const std::string result = session().wait_for_window(kResultBox);
    ASSERT_FALSE(result.empty()) << run->err();
    session().press_keys(result, {"Return"});
    std::string mail_question;
    ASSERT_TRUE(eventually(
        [&] {
          mail_question = session().wait_for_window(kQuestionBox, seconds(1));
          return !mail_question.empty() && mail_question != question;
        },
        seconds(20)))
        << run->err();
    session().press_keys(mail_question, {"Return"});

    std::string failure;
    ASSERT_TRUE(eventually(
        [&] {
          failure = session().wait_for_window(kQuestionBox, seconds(1));
          return !failure.empty() && failure != mail_question;
        },
        seconds(20)))
        << "no box says that the mail went nowhere\n"
        << run->err();
    EXPECT_TRUE(run->running()) << "the box waits for its OK";
    EXPECT_NE(session().clipboard().find("Pfad=\n1. " + missing), std::string::npos)
        << "the report stays on the clipboard";
    // The link is selected text: copied from the box, it is the mail's URL.
    session().press_keys(failure, {"ctrl+a", "ctrl+c"});
    std::string copied;
    EXPECT_TRUE(eventually(
        [&] {
          copied = session().clipboard();
          return copied.rfind("mailto:", 0) == 0;
        },
        seconds(10)))
        << copied;
    EXPECT_EQ(copied.rfind("mailto:pruefer@example.org?subject=Fehlermeldung%20in%20Scanwerk%20"
                           "V11.11.1999&body=",
                           0),
              0u)
        << copied;
    session().press_keys(failure, {"Return"});
    EXPECT_EQ(run->wait(seconds(30)), std::optional<int>(1)) << run->err();
    // What the opener said is not the session log's business either.
    EXPECT_EQ(run->err().find("no method"), std::string::npos) << run->err();
  }
}

// With standard output a file and standard input a terminal (a shell's scanwerk DIR > FILE), the
// desktop writes the report there as the terminal front end does, byte for byte but for the
// figures of two runs (time, rates).
TEST_F(DesktopRunTest, ReportOnStandardOutputAsTheTerminalWritesIt) {
  PseudoTerminal shell;
  if (!shell.ok()) GTEST_SKIP() << "no pseudo-terminal to be had";
  TempTree tree;
  tree.file("gut.txt", 70000);
  tree.file("we\x1b[31mird", 5);
  auto desktop =
      std::make_unique<Child>(std::vector<std::string>{program(), tree.root()},
                              session().environment({{"SCANWERK_UI", kUnset}}), "", shell.slave());
  const std::string box = session().wait_for_window(kResultBox);
  ASSERT_FALSE(box.empty()) << desktop->err();
  session().press_keys(box, {"Return"});
  const std::optional<int> desktop_status = desktop->wait(seconds(30));

  Child terminal({program(), tree.root()},
                 session().environment({{"SCANWERK_UI", "terminal"}, {"DISPLAY", kUnset}}));
  const std::optional<int> terminal_status = terminal.wait(seconds(30));
  EXPECT_EQ(desktop_status, std::optional<int>(0));
  EXPECT_EQ(terminal_status, std::optional<int>(0));
  const std::regex clock(", [0-9]{2}\\.[0-9]{2}\\.[0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2}, ");
  const std::string from_desktop = std::regex_replace(desktop->out(), clock, ", DATUM, ");
  const std::string from_terminal = std::regex_replace(terminal.out(), clock, ", DATUM, ");
  // Rates and times differ between two runs: compare the report with its figures as words.
  const std::regex figures("[0-9]+ KB/s|[0-9]{2}:[0-9]{2}:[0-9]{2} h|'*i*'*\\|");
  EXPECT_EQ(std::regex_replace(from_desktop, figures, "#"),
            std::regex_replace(from_terminal, figures, "#"));
  EXPECT_FALSE(from_desktop.empty());
}

// The report goes to standard output only when a person asked for it there: standard output a
// file or a pipe, and standard input a terminal. Started by a file manager or the menu, standard
// input is no terminal and standard output is the session's log: nothing goes there.
TEST_F(DesktopRunTest, ReportOnStandardOutputOnlyWhenStandardInputIsATerminal) {
  TempTree tree;
  tree.file("gut.txt", 70000);
  struct Row {
    const char* what;
    bool pipe;      // standard output a pipe (else a file)
    bool terminal;  // standard input a terminal (else /dev/null)
  };
  const Row rows[] = {
      {"a shell's > file", false, true},
      {"a shell's | pipe", true, true},
      {"a file manager's log file", false, false},
      {"a file manager's pipe to the journal", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PseudoTerminal shell;
    if (row.terminal && !shell.ok()) GTEST_SKIP() << "no pseudo-terminal to be had";
    // A pipe read by cat into the child's output file; its status is the program's (pipefail).
    const std::vector<std::string> argv =
        row.pipe ? std::vector<std::string>{"bash", "-c", "set -o pipefail; \"$0\" \"$1\" | cat",
                                            program(), tree.root()}
                 : std::vector<std::string>{program(), tree.root()};
    // The history on, beside the tree (a tmpfs): where it keeps the run is said on standard
    // error only to a person at a shell, not into a session's log.
    const std::string state = "/dev/shm/scanwerk-desktop-state-" + std::to_string(::getpid());
    Child run(argv,
              session().environment(
                  {{"SCANWERK_UI", kUnset}, {"SCANWERK_HISTORY", "on"}, {"XDG_STATE_HOME", state}}),
              "", row.terminal ? shell.slave() : -1);
    const std::string box = session().wait_for_window(kResultBox);
    ASSERT_FALSE(box.empty()) << run.err();
    session().press_keys(box, {"Return"});
    EXPECT_EQ(run.wait(seconds(30)), std::optional<int>(0)) << run.err();
    const std::string out = run.out();
    const bool told =
        run.err().find("Bericht und Protokoll im Verlauf: " + state) != std::string::npos;
    std::filesystem::remove_all(state);
    if (row.terminal) {
      EXPECT_EQ(out.rfind("Scanwerk V11.11.1999, ", 0), 0u) << out;
      EXPECT_NE(out.find("Pfad=" + tree.root() + "/\n"), std::string::npos) << out;
      EXPECT_TRUE(told) << run.err();
    } else {
      EXPECT_EQ(out, "") << "the report went into the log";
      EXPECT_FALSE(told) << "the history's line went into the log";
    }
    // The clipboard has it either way.
    EXPECT_NE(session().clipboard().find("Pfad=" + tree.root() + "/\n"), std::string::npos);
  }
}

// A German desktop (LANG=de_DE.UTF-8, which the desktop library makes the C library's locale)
// writes the report as the C locale does, and the terminal under either locale too: byte for
// byte but for the date and the figures that two runs measure anew, rates and times, each
// replaced only where it stands as plain digits, so that a decimal comma in one still shows.
TEST_F(DesktopRunTest, ReportUnderAGermanLocaleIsTheCLocales) {
  const GermanLocale german = german_locale();
  if (!german.ok) GTEST_SKIP() << german.why;
  TempTree tree;
  tree.file("gut.txt", 70000);
  tree.file("ordner/gross.bin", 1234567);
  tree.file("ordner/tief/klein.txt", 5);
  struct Row {
    const char* what;
    const char* ui;
    const char* lang;
  };
  const Row rows[] = {
      {"desktop, C locale", "desktop", "C.UTF-8"},
      {"desktop, German locale", "desktop", kGermanLocale},
      {"terminal, German locale", "terminal", kGermanLocale},
  };
  const std::regex clock(", [0-9]{2}\\.[0-9]{2}\\.[0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2}, ");
  const std::regex figures("(^|[\\n (])[0-9]+ KB/s|[0-9]{2}:[0-9]{2}:[0-9]{2} h");
  std::string first;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Environment environment{{"LANG", row.lang},
                            {"LC_ALL", kUnset},
                            {"LC_NUMERIC", kUnset},
                            {"LC_MESSAGES", kUnset},
                            {"LOCPATH", german.locpath.empty() ? kUnset : german.locpath}};
    std::unique_ptr<Child> run;
    // The desktop writes its report to standard output when a person at a shell asked for it
    // there: standard input a terminal.
    PseudoTerminal shell;
    if (std::string(row.ui) == "desktop") {
      if (!shell.ok()) GTEST_SKIP() << "no pseudo-terminal to be had";
      environment.emplace("SCANWERK_UI", kUnset);
      run = std::make_unique<Child>(std::vector<std::string>{program(), tree.root()},
                                    session().environment(environment), "", shell.slave());
      const std::string box = session().wait_for_window(kResultBox);
      ASSERT_FALSE(box.empty()) << run->err();
      session().press_keys(box, {"Return"});
    } else {
      environment["SCANWERK_UI"] = "terminal";
      environment["DISPLAY"] = kUnset;
      run = std::make_unique<Child>(std::vector<std::string>{program(), tree.root()},
                                    session().environment(environment));
    }
    EXPECT_EQ(run->wait(seconds(30)), std::optional<int>(0)) << run->err();
    const std::string report =
        std::regex_replace(std::regex_replace(run->out(), clock, ", DATUM, "), figures, "$1#");
    EXPECT_NE(report.find("\n1.24 MB (1.304.572 Bytes), #\n3 Dateien, 2 Ordner\n# total\n"),
              std::string::npos)
        << report;
    if (first.empty()) {
      first = report;
    } else {
      EXPECT_EQ(report, first);
    }
  }
}

// The run's files from the desktop: the report file is what standard output got (asked for at
// a shell: standard input a terminal), the JSON Lines run from the run record to the end record.
TEST_F(DesktopRunTest, ReportAndJsonLinesFilesFromTheDesktop) {
  PseudoTerminal shell;
  if (!shell.ok()) GTEST_SKIP() << "no pseudo-terminal to be had";
  TempTree tree;
  tree.file("daten/gut.txt", 70000);
  TempTree out;
  auto desktop = std::make_unique<Child>(
      std::vector<std::string>{program(), "--report", out.path("bericht.txt"), "--json",
                               out.path("lauf.jsonl"), "--no-history", tree.path("daten")},
      session().environment({{"SCANWERK_UI", kUnset}}), "", shell.slave());
  const std::string box = session().wait_for_window(kResultBox);
  ASSERT_FALSE(box.empty()) << desktop->err();
  session().press_keys(box, {"Return"});
  EXPECT_EQ(desktop->wait(seconds(30)), std::optional<int>(0));
  const auto file_text = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_EQ(file_text(out.path("bericht.txt")), desktop->out());
  EXPECT_NE(desktop->out().find("Pfad=" + tree.path("daten") + "/"), std::string::npos);
  const std::string records = file_text(out.path("lauf.jsonl"));
  EXPECT_EQ(records.rfind(R"({"record":"run","format":1,)", 0), 0u) << records;
  EXPECT_NE(records.find(R"("exit_status":0})"
                         "\n"),
            std::string::npos)
      << records;
}

// SIGTERM stops the desktop's reading pass like the close box, and the report follows; a second
// one after the result box came ends the program by the signal.
TEST_F(DesktopRunTest, SigtermStopsTheReadingPassAndASecondEndsTheProgram) {
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "twice" : "once");
    TempTree tree;
    big_sparse_file(tree);
    auto run = start({tree.path("daten")});
    const std::string id = session().wait_for_window("^Leses oder lasses: ");
    ASSERT_FALSE(id.empty()) << run->err();
    ASSERT_EQ(::kill(run->pid(), SIGTERM), 0);
    const std::string box = session().wait_for_window(kResultBox);
    ASSERT_FALSE(box.empty()) << run->err();
    if (twice) {
      ASSERT_EQ(::kill(run->pid(), SIGTERM), 0);
      EXPECT_EQ(run->wait(seconds(30)), std::optional<int>(128 + SIGTERM)) << run->err();
    } else {
      session().press_keys(box, {"Return"});
      EXPECT_EQ(run->wait(seconds(30)), std::optional<int>(kExitStopped)) << run->err();
      EXPECT_NE(session().clipboard().find("bytes nicht gelesen!"), std::string::npos);
    }
  }
}

// A stop while a box or dialog waits before the reading pass ends it there: the folder dialog
// closes and the program ends stopped with nothing to report; the error question closes and the
// run ends as a stopped run does, with the result box, the report and the mail question.
TEST_F(DesktopRunTest, SigtermBeforeTheReadingPassClosesTheWaitingBoxAndStops) {
  {
    SCOPED_TRACE("folder dialog");
    TempTree tree;
    auto run = start({}, {}, tree.root());
    const std::string dialog = session().wait_for_window("^Scanwerk V11.11.1999: Ein Verzeichnis");
    ASSERT_FALSE(dialog.empty()) << run->err();
    ASSERT_EQ(::kill(run->pid(), SIGTERM), 0);
    EXPECT_EQ(run->wait(seconds(30)), std::optional<int>(kExitStopped)) << run->err();
    EXPECT_FALSE(session().window_shown("Leses oder lasses"));
  }
  {
    SCOPED_TRACE("error question");
    TempTree tree;
    const std::string missing = tree.path("nicht-da") + "/";
    auto run = start({missing});
    const std::string question = session().wait_for_window(kQuestionBox);
    ASSERT_FALSE(question.empty()) << run->err();
    ASSERT_EQ(::kill(run->pid(), SIGTERM), 0);
    const std::string box = session().wait_for_window(kResultBox);
    ASSERT_FALSE(box.empty()) << run->err();
    session().press_keys(box, {"Return"});
    const std::string mail_question = session().wait_for_window(kQuestionBox);
    ASSERT_FALSE(mail_question.empty()) << run->err();
    session().press_keys(mail_question, {"Escape"});
    EXPECT_EQ(run->wait(seconds(30)), std::optional<int>(kExitStopped)) << run->err();
    const std::string report = session().clipboard();
    EXPECT_EQ(report.rfind("Scanwerk V11.11.1999, ", 0), 0u) << report;
    EXPECT_NE(report.find("Pfad=\n1. " + missing + " ist kein lesbares Verzeichnis!\n"),
              std::string::npos)
        << report;
  }
}

// The X server goes away while the reading pass runs: said on standard error, and a status of
// its own instead of "errors were logged".
TEST_F(DesktopRunTest, DisplayGoneMidRunHasItsOwnExitStatus) {
  TempTree tree;
  big_sparse_file(tree);
  auto run = start({tree.path("daten")});
  const std::string id = session().wait_for_window("^Leses oder lasses: ");
  ASSERT_FALSE(id.empty()) << run->err();
  session().stop_server();
  EXPECT_EQ(run->wait(seconds(30)), std::optional<int>(kExitDisplayLost)) << run->err();
  EXPECT_NE(run->err().find("Scanwerk: Die Verbindung zur Anzeige ist abgebrochen"),
            std::string::npos)
      << run->err();
}

// The clipboard holders of this test's display: their process ids.
std::vector<pid_t> holders_on(const std::string& display) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A holder replaced by the next run's ends at any moment, also between these reads.
    try {
      const std::string command = Child::read_file(entry.path().string() + "/cmdline");
      if (command.rfind(std::string("scanwerk-clipboard") + '\0', 0) != 0) continue;
      const std::string environment = Child::read_file(entry.path().string() + "/environ");
      if (environment.find(std::string("DISPLAY=") + display + '\0') == std::string::npos) {
        continue;
      }
    } catch (const std::exception&) {
      continue;
    }
    found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// The holder that keeps the report on the clipboard keeps nothing of the tested medium: a tmpfs
// tested as the working folder unmounts right after the run. It shows under its own name, and
// five runs in a row leave one holder, with the last run's report.
TEST_F(DesktopRunTest, ClipboardHolderLetsTheMediumGoAndStaysAlone) {
  TempTree place;
  const std::string medium = place.path("stick");
  std::filesystem::create_directory(medium);
  if (::mount("scanwerk-test", medium.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  std::ofstream(medium + "/daten.txt") << "Inhalt";
  for (int run_number = 1; run_number <= 5; ++run_number) {
    SCOPED_TRACE(run_number);
    auto run = start({"."}, {}, medium);
    const std::string box = session().wait_for_window(kResultBox);
    ASSERT_FALSE(box.empty()) << run->err();
    session().press_keys(box, {"Return"});
    EXPECT_EQ(run->wait(seconds(30)), std::optional<int>(0)) << run->err();
    EXPECT_TRUE(eventually([&] { return holders_on(session().display()).size() == 1; }))
        << holders_on(session().display()).size() << " holders";
  }
  EXPECT_EQ(::umount2(medium.c_str(), 0), 0) << std::strerror(errno);
  const std::vector<pid_t> holders = holders_on(session().display());
  ASSERT_EQ(holders.size(), 1u);
  const std::string proc = "/proc/" + std::to_string(holders[0]);
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd").string(), "/");
  EXPECT_EQ(Child::read_file(proc + "/comm"), "scanwerk-clipbo\n");
  EXPECT_NE(session().clipboard().find("Pfad=" + medium + "/"), std::string::npos);
  ::kill(holders[0], SIGTERM);
  ::umount2(medium.c_str(), MNT_DETACH);
}

TEST_F(DesktopRunTest, WithoutAStartFolderTheFolderDialogChoosesIt) {
  TempTree tree;
  tree.file("a.txt", 100000);
  auto run = start({}, {}, tree.root());
  const std::string dialog = session().wait_for_window(
      "^" + literal("Scanwerk V11.11.1999: Ein Verzeichnis zum Testlesen auswählen:") + "$");
  ASSERT_FALSE(dialog.empty()) << run->err();
  // The preset name "egal" in the current folder, confirmed as it is.
  session().press_keys(dialog, {"Return"});
  const std::string box = session().wait_for_window(kResultBox);
  ASSERT_FALSE(box.empty()) << run->err();
  session().press_keys(box, {"Return"});
  EXPECT_EQ(run->wait(seconds(30)), 0) << run->err();
  const std::string report = session().clipboard();
  EXPECT_NE(report.find("Pfad=" + tree.root() + "/\n"), std::string::npos) << report;
}

TEST_F(DesktopRunTest, FrontEndIsTheDesktopWhenOneCanBeReachedOrWhenForced) {
  TempTree tree;
  tree.file("a.txt", 1000);
  struct Row {
    const char* what;
    Environment environment;
    int status;
    std::string error_part;
    bool window;
  };
  const Row rows[] = {
      {"desktop forced, no display",
       {{"SCANWERK_UI", "desktop"}, {"DISPLAY", kUnset}},
       1,
       "SCANWERK_UI=desktop",
       false},
      {"desktop forced, display unreachable",
       {{"SCANWERK_UI", "desktop"}, {"DISPLAY", ":473"}},
       1,
       "DISPLAY=:473",
       false},
      {"no display: the terminal", {{"DISPLAY", kUnset}}, 0, "", false},
      {"display unreachable: the terminal", {{"DISPLAY", ":473"}}, 0, "", false},
      {"terminal forced", {{"SCANWERK_UI", "terminal"}}, 0, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Environment environment = session().environment(row.environment);
    for (const auto& [name, value] : row.environment) environment[name] = value;
    environment.emplace("SCANWERK_UI", kUnset);
    Child run({program(), tree.root()}, environment);
    EXPECT_EQ(run.wait(seconds(60)), row.status) << run.err();
    if (!row.error_part.empty()) {
      EXPECT_NE(run.err().find(row.error_part), std::string::npos) << run.err();
    }
    EXPECT_FALSE(session().window_shown("Leses oder lasses"));
  }
}

// The libraries a running program has mapped, one path per line, as /proc/PID/maps lists them.
std::string mapped_files(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line, files;
  while (std::getline(maps, line)) {
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos) files += line.substr(slash) + "\n";
  }
  return files;
}

// The bytes a running program has read so far (rchar of /proc/PID/io).
long long bytes_read_by(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A terminal run maps no library of the desktop's (Qt, GL, the sound server's, the plug-in);
// a desktop run loads the plug-in from beside the program and Qt with it.
TEST_F(DesktopRunTest, OnlyADesktopRunMapsTheDesktopsLibraries) {
  TempTree tree;
  big_sparse_file(tree);
  const std::string gui_library = R"((^|/)(libQt|libGL|libEGL|libpulse|libxcb|scanwerk-desktop))";
  {
    Child run({program(), tree.path("daten")},
              session().environment({{"SCANWERK_UI", "terminal"}}));
    // Everything is mapped at start-up; the run is well into its reading pass once it has read
    // more than the sparse file's first blocks.
    ASSERT_TRUE(eventually([&] { return bytes_read_by(run.pid()) > (64 << 20); }, seconds(20)))
        << run.err();
    const std::string files = mapped_files(run.pid());
    EXPECT_NE(files.find("libc.so"), std::string::npos) << files;
    std::smatch found;
    EXPECT_FALSE(std::regex_search(files, found, std::regex(gui_library, std::regex::multiline)))
        << found.str() << " in\n"
        << files;
    run.stop();
  }
  {
    auto run = start({tree.path("daten")});
    ASSERT_FALSE(session().wait_for_window("^Leses oder lasses: ").empty()) << run->err();
    const std::string files = mapped_files(run->pid());
    const std::string plugin =
        std::filesystem::path(program()).parent_path().string() + "/scanwerk-desktop.so";
    EXPECT_NE(files.find(plugin + "\n"), std::string::npos) << files;
    EXPECT_NE(files.find("libQt6Widgets"), std::string::npos) << files;
    run->stop();
  }
}

// A program without its plug-in (neither beside it nor in ../lib/scanwerk/plugins) runs in the
// terminal, and says what is missing when the desktop was asked for.
TEST_F(DesktopRunTest, WithoutItsPluginTheDesktopIsMissingAndSaysWhy) {
  TempTree tree;
  tree.file("a.txt", 1000);
  tree.folder("bin");
  const std::string alone = tree.path("bin/scanwerk");
  std::filesystem::copy_file(program(), alone);
  std::filesystem::permissions(alone, std::filesystem::perms::owner_all);
  const struct {
    const char* what;
    Environment environment;
    int status;
    const char* error_part;
  } rows[] = {
      {"desktop forced", {{"SCANWERK_UI", "desktop"}}, 1, "scanwerk-desktop.so"},
      {"the desktop if there is one", {}, 0, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Environment environment = session().environment(row.environment);
    environment.emplace("SCANWERK_UI", kUnset);
    for (const auto& [name, value] : row.environment) environment[name] = value;
    Child run({alone, tree.root()}, environment);
    EXPECT_EQ(run.wait(seconds(60)), row.status) << run.err();
    if (row.error_part != nullptr) {
      EXPECT_NE(run.err().find(row.error_part), std::string::npos) << run.err();
    }
    EXPECT_FALSE(session().window_shown("Leses oder lasses"));
  }
}

}  // namespace
// A desktop run whose window is not the one the user works in when its result comes tells the end
// by a notice (here a run stopped by SIGTERM); one whose window is the active one does not.
TEST_F(DesktopRunTest, AnEndNobodyWatchesIsToldByANotice) {
  for (const bool elsewhere : {true, false}) {
    SCOPED_TRACE(elsewhere ? "another program's window active" : "its own window active");
    notify_testing::NotificationBus bus(false);
    if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon for a session bus";
    TempTree tree;
    big_sparse_file(tree);
    auto run = start({tree.path("daten")}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    const std::string id = session().wait_for_window("^Leses oder lasses: ");
    ASSERT_FALSE(id.empty()) << run->err();
    Child other({"xmessage", "-title", "anderes Programm", "anderes Programm"},
                session().environment());
    const std::string other_id = session().wait_for_window("^anderes Programm$");
    ASSERT_FALSE(other_id.empty());
    session().x({"xdotool", "windowfocus", "--sync", elsewhere ? other_id : id});
    ASSERT_EQ(::kill(run->pid(), SIGTERM), 0);
    const std::string box = session().wait_for_window(kResultBox);
    ASSERT_FALSE(box.empty()) << run->err();
    if (elsewhere) {
      ASSERT_TRUE(notify_testing::eventually([&] { return !bus.received().empty(); }))
          << "no notice arrived";
      const notify_testing::Received got = bus.received().front();
      EXPECT_EQ(got.title, "Scanwerk: Testlesen abgebrochen");
      EXPECT_TRUE(got.body.starts_with("Ordner: " + tree.path("daten") + "/\nFehler: "))
          << got.body;
      EXPECT_TRUE(got.actions.empty()) << "no report is kept yet to be opened";
    } else {
      // The notifier would be started before the box is shown; what it sends comes at once.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_TRUE(bus.received().empty());
    }
    session().press_keys(box, {"Return"});
    EXPECT_EQ(run->wait(seconds(30)), std::optional<int>(kExitStopped)) << run->err();
    other.stop();
  }
}

}  // namespace scanwerk::testing
