// The desk services on a real X server: message boxes and the folder dialog answered with real
// key presses, the clipboard read back by another program (also after the front end has gone),
// the tone's length, and the mail hand-over through the desktop's mailto: handler.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/failure.h"
#include "platform/qt/desktop_window.h"
#include "platform/qt/german_qt.h"
#include "qt/desktop_fixture.h"
#include "support/eventually.h"
#include "support/temp_tree.h"

namespace scanwerk::testing {
namespace {

// Three threads share the work in these tests: the body runs on the program's thread and blocks in
// the desk call, the GUI thread runs the modal's event loop, and typist_ sends the keys. Typing
// from a thread of its own leaves the GUI thread free to handle the presses.
class DeskTest : public DesktopTest {
 protected:
  // The cast to a reference throws std::bad_cast if the fixture's window service is of another
  // type, so a wrong front end shows at once.
  DesktopWindow& qt_window() { return dynamic_cast<DesktopWindow&>(window()); }

  // Once a modal box or dialog is up, `inspect` reads it on the GUI thread, and `keys` are
  // typed into it as real key presses. Call before the call that shows it.
  void answer_modal(std::function<void(QWidget*)> inspect, std::vector<std::string> keys) {
    // The timer is made inside the posted call so that it belongs to the GUI thread, where its
    // timeouts then run. `inspect` is copied, but what it captured by reference is not: those
    // locals must live until the blocking desk call has returned.
    qt_window().gui().post([this, inspect, keys] {
      auto* timer = new QTimer(qApp);
      // Each timeout looks for a visible modal and, finding none, leaves the timer running for
      // another try 10 ms later. Once one is up, the timer stops before `inspect` runs, so one
      // call of answer_modal answers one modal. deleteLater is needed because the timer is still
      // emitting its own signal here.
      QObject::connect(timer, &QTimer::timeout, [this, timer, inspect, keys] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        inspect(modal);
        const std::string id = std::to_string(modal->winId());
        // Assigning to a std::thread that is still joinable ends the process, so typist_ must be
        // joined before the next answer_modal. The modal cannot close before this handler returns,
        // as both run on the GUI thread; typist_ is therefore set by the time the desk call comes
        // back.
        typist_ = std::thread([this, id, keys] { session().press_keys(id, keys); });
      });
      timer->start(10);
    });
  }

  // The join comes first because the typing thread uses the X session, which the base class
  // destroys. It also covers a test that left its body before its own join.
  void TearDown() override {
    if (typist_.joinable()) typist_.join();
    DesktopTest::TearDown();
  }

  std::thread typist_;
};

// Each row shows one box, copies its state on the GUI thread before any key is typed, and compares
// the copies after the call has returned, when the box itself need no longer exist.
TEST_F(DeskTest, MessageBoxesShowTheirTextsAndButtonsAndAnswerRealKeys) {
  struct Row {
    const char* what;
    // In the rows below, 0x21 goes with a question icon and a Cancel button, 0x00 with no icon and
    // 0x40 with the information icon, the last two with OK alone.
    int flags;
    std::string key;
    int answer;
    QMessageBox::Icon icon;
    bool cancel_button;
  };
  const Row rows[] = {
      {"question, Enter", 0x21, "Return", kIdOk, QMessageBox::Question, true},
      {"question, Esc", 0x21, "Escape", kIdCancel, QMessageBox::Question, true},
      {"result, Enter", 0x00, "Return", kIdOk, QMessageBox::NoIcon, false},
      // With one button, Esc answers it.
      {"result, Esc", 0x00, "Escape", kIdOk, QMessageBox::NoIcon, false},
      {"confirmation, Enter", 0x40, "Return", kIdOk, QMessageBox::Information, false},
  };
  run_program([&] {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      QString text, caption;
      QMessageBox::Icon icon = QMessageBox::NoIcon;
      bool has_cancel = false, ok_is_default = false, plain = false;
      answer_modal(
          [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // A failed ASSERT leaves only this lambda. The key is still typed afterwards, so the
            // box gets its answer and the program's thread does not hang.
            ASSERT_NE(box, nullptr);
            text = box->text();
            caption = box->windowTitle();
            icon = box->icon();
            has_cancel = box->button(QMessageBox::Cancel) != nullptr;
            ok_is_default = box->defaultButton() == box->button(QMessageBox::Ok);
            plain = box->textFormat() == Qt::PlainText;
          },
          {row.key});
      const int answer = desk().message_box("3 Scannfehler passiert!\r\nTrotzdem <weitermachen>?",
                                            "Scanwerk", row.flags);
      // Joined in every round, since the next answer_modal assigns typist_ anew.
      if (typist_.joinable()) typist_.join();
      EXPECT_EQ(answer, row.answer);
      // The CR LF passed in arrives as a bare LF, and the angle brackets survive because the box
      // takes its text as plain text.
      EXPECT_EQ(text.toStdString(), "3 Scannfehler passiert!\nTrotzdem <weitermachen>?");
      EXPECT_EQ(caption.toStdString(), "Scanwerk");
      EXPECT_EQ(icon, row.icon);
      EXPECT_EQ(has_cancel, row.cancel_button);
      EXPECT_TRUE(ok_is_default);
      EXPECT_TRUE(plain) << "texts are shown as they are, never as markup";
    }
  });
}

TEST_F(DeskTest, MessageBoxCutsAt240CharactersAndBelongsToTheOpenWindow) {
  // Alternating a two-byte and a one-byte character tells a cut by characters from one by bytes:
  // 240 characters are 360 bytes here, while a cut after 240 bytes would leave only 160
  // characters.
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += (i % 2 == 0) ? "ü" : "x";
  std::string cut;
  for (int i = 0; i < 240; ++i) cut += (i % 2 == 0) ? "ü" : "x";
  run_program([&] {
    struct Seen {
      std::string text, caption;
      bool owned = false;
    };
    // Shows one box with the long text as both text and caption, so the same limit is checked for
    // each. `window_open` says whether the box must have the window's owner widget as its parent.
    auto show = [&](bool window_open) {
      Seen seen;
      answer_modal(
          [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            seen.text = box->text().toStdString();
            seen.caption = box->windowTitle().toStdString();
            seen.owned =
                box->parentWidget() != nullptr && box->parentWidget() == qt_window().owner_widget();
          },
          {"Return"});
      desk().message_box(long_text, long_text, 0);
      if (typist_.joinable()) typist_.join();
      EXPECT_EQ(seen.text, cut);
      EXPECT_EQ(seen.caption, cut);
      EXPECT_EQ(seen.owned, window_open);
    };
    // The order matters: the first box comes before any window is open and must have no such
    // owner, the second while one is open.
    show(false);
    window().open_window(1920, 1080, 400, 156);
    show(true);
    window().close_window();
  });
}

TEST_F(DeskTest, FolderDialogGivesTheConfirmedPathWhichNeedNotExist) {
  TempTree tree;
  tree.file("vorhanden.txt", 10);
  struct Row {
    const char* what;
    std::vector<std::string> keys;
    std::string result;
  };
  // Neither "egal" nor "neu" exists in the tree, yet both come back as full paths. In the second
  // row ctrl+a selects the preset name, so the typed letters replace it instead of being added to
  // it. Cancelling gives an empty string.
  const Row rows[] = {
      {"preset name confirmed", {"Return"}, tree.root() + "/egal"},
      {"typed name", {"ctrl+a", "n", "e", "u", "Return"}, tree.root() + "/neu"},
      {"cancelled", {"Escape"}, ""},
  };
  const std::string title = "Scanwerk V11.11.1999: Ein Verzeichnis zum Testlesen auswählen:";
  run_program([&] {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      std::string seen_title, seen_name, seen_folder, seen_filter;
      // Starts as true so that the check below fails if the dialog was never inspected.
      bool native = true;
      answer_modal(
          [&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            seen_title = dialog->windowTitle().toStdString();
            seen_folder = dialog->directory().absolutePath().toStdString();
            seen_filter = dialog->selectedNameFilter().toStdString();
            native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
            // The lookup goes by the object name of the name field in Qt's own dialog. If it finds
            // nothing, seen_name stays empty and the comparison with "egal" fails.
            if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) {
              seen_name = name->text().toStdString();
            }
          },
          row.keys);
      const std::string result = desk().file_open_dialog(title, "*.*", "egal", tree.root());
      if (typist_.joinable()) typist_.join();
      EXPECT_EQ(result, row.result);
      EXPECT_EQ(seen_title, title);
      EXPECT_EQ(seen_folder, tree.root());
      EXPECT_EQ(seen_name, "egal");
      // Only the start is compared, so the filter may carry a description after the pattern.
      EXPECT_EQ(seen_filter.rfind("*.*", 0), 0u) << seen_filter;
      EXPECT_FALSE(native);
    }
  });
}

TEST(GermanMessages, FollowTheFirstLocaleVariableThatIsSet) {
  struct Row {
    const char *lc_all, *lc_messages, *lang;
    bool german;
  };
  // The first variable that is neither null nor empty decides alone: LC_ALL, then LC_MESSAGES,
  // then LANG. With LC_ALL "C" and LANG "de_DE.UTF-8" the answer is therefore false, although LANG
  // is German.
  const Row rows[] = {
      {nullptr, nullptr, "de_DE.UTF-8", true},
      {nullptr, nullptr, "de", true},
      {nullptr, nullptr, "de_AT@euro", true},
      {nullptr, nullptr, "C.UTF-8", false},
      {nullptr, nullptr, nullptr, false},
      {"", "", "de_CH.UTF-8", true},  // empty counts as not set
      {"C", nullptr, "de_DE.UTF-8", false},
      {nullptr, "en_GB.UTF-8", "de_DE.UTF-8", false},
      {nullptr, "de_DE.UTF-8", "en_GB.UTF-8", true},
      {nullptr, nullptr, "dex_XX", false},  // a language whose code merely begins with "de"
  };
  for (const Row& row : rows) {
    // A std::string must not be built from a null pointer, so unset variables appear as "-" in the
    // trace.
    SCOPED_TRACE(std::string(row.lc_all ? row.lc_all : "-") + " " +
                 (row.lc_messages ? row.lc_messages : "-") + " " + (row.lang ? row.lang : "-"));
    EXPECT_EQ(german_messages(row.lc_all, row.lc_messages, row.lang), row.german);
  }
}

// The desktop front end made in a given locale: the message boxes' buttons are German in every
// locale; Qt's own texts in the folder dialog follow the locale.
struct LocaleRow {
  const char* what;
  // A value of kUnset removes the variable instead of setting it.
  Environment environment;
  bool german;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of LocaleRow. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const LocaleRow& row, std::ostream* out) {
  *out << row.what;
}

class LocaleDeskTest : public DeskTest, public ::testing::WithParamInterface<LocaleRow> {
 protected:
  // SetUp asks for this before it makes the front end, so the locale is in place when the front
  // end reads its environment.
  Environment front_end_environment() const override { return GetParam().environment; }
};

std::string without_accelerator(const QString& text) {
  // Qt marks the accelerator key with an ampersand inside the text: "&Open" becomes "Open".
  QString plain = text;
  plain.remove(QLatin1Char('&'));
  return plain.toStdString();
}

TEST_P(LocaleDeskTest, MessageBoxButtonsAreGerman) {
  run_program([&] {
    for (const int flags : {0x21, 0x00}) {
      SCOPED_TRACE(flags);
      std::vector<std::string> buttons;
      answer_modal(
          [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            for (QAbstractButton* button : box->buttons()) {
              buttons.push_back(without_accelerator(button->text()));
            }
            // Sorted because the order of the buttons can depend on the platform's style; only
            // their texts matter here.
            std::sort(buttons.begin(), buttons.end());
          },
          {"Escape"});
      desk().message_box("3 Scannfehler passiert!", "Scanwerk", flags);
      if (typist_.joinable()) typist_.join();
      if (flags == 0x21) {
        EXPECT_EQ(buttons, (std::vector<std::string>{"Abbrechen", "OK"}));
      } else {
        EXPECT_EQ(buttons, (std::vector<std::string>{"OK"}));
      }
    }
  });
}

TEST_P(LocaleDeskTest, FolderDialogSpeaksGermanInAGermanLocale) {
  QTranslator probe;
  // Skips every locale's run, the non-German ones included, before a dialog is shown. The probe is
  // only loaded, not installed, so it changes no texts.
  if (!load_german_qt(probe)) {
    GTEST_SKIP() << "Qt's German translation (qt6-translations-l10n) is not installed";
  }
  TempTree tree;
  // Qt's English texts of the dialog, as its labels, buttons, tool tips and column headers
  // show them (accelerator marks removed).
  const std::set<std::string> english = {
      "Look in:",      "File name:",       "Files of type:", "Open",        "Cancel", "Back",
      "Forward",       "Parent Directory", "List View",      "Detail View", "Size",   "Type",
      "Date Modified", "Create New Folder"};
  run_program([&] {
    // A set, because the same text can occur on several widgets; each count below is therefore 0
    // or 1.
    std::set<std::string> texts;
    answer_modal(
        [&](QWidget* modal) {
          for (QLabel* label : modal->findChildren<QLabel*>()) {
            texts.insert(without_accelerator(label->text()));
          }
          for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
            texts.insert(without_accelerator(button->text()));
            texts.insert(without_accelerator(button->toolTip()));
          }
          // The column headers are not labels or buttons, so they are read from the model behind
          // the detail view.
          if (auto* view = modal->findChild<QAbstractItemView*>("treeView")) {
            for (int column = 0; column < view->model()->columnCount(); ++column) {
              texts.insert(
                  view->model()->headerData(column, Qt::Horizontal).toString().toStdString());
            }
          }
        },
        {"Escape"});
    desk().file_open_dialog("Scanwerk V11.11.1999: Ein Verzeichnis zum Testlesen auswählen:", "*.*",
                            "egal", tree.root());
    if (typist_.joinable()) typist_.join();
    std::vector<std::string> english_seen;
    for (const std::string& text : texts) {
      if (english.count(text) != 0) english_seen.push_back(text);
    }
    // Finding no English text would also hold for a dialog from which nothing was collected, so
    // four German texts must be present as well.
    if (GetParam().german) {
      EXPECT_TRUE(english_seen.empty()) << ::testing::PrintToString(english_seen);
      for (const char* german : {"Suchen in:", "Öffnen", "Abbrechen", "Dateiname:"}) {
        EXPECT_EQ(texts.count(german), 1u) << german << " in " << ::testing::PrintToString(texts);
      }
    } else {
      // Outside a German locale the dialog keeps Qt's texts of that locale: no German forced.
      EXPECT_EQ(texts.count("Cancel"), 1u) << ::testing::PrintToString(texts);
    }
  });
}

// Each row fixes all three locale variables, setting or unsetting them, so the locale of the shell
// that starts the tests cannot change the result.
INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleDeskTest,
    ::testing::Values(
        LocaleRow{
            "German", {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", kUnset}, {"LC_MESSAGES", kUnset}}, true},
        LocaleRow{"C", {{"LANG", "C.UTF-8"}, {"LC_ALL", kUnset}, {"LC_MESSAGES", kUnset}}, false},
        LocaleRow{"English LC_ALL over German LANG",
                  {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", kUnset}},
                  false}),
    [](const ::testing::TestParamInfo<LocaleRow>& info) {
      // Test names may not contain spaces or punctuation, so only letters and digits are kept:
      // "English LC_ALL over German LANG" becomes "EnglishLCALLoverGermanLANG". The names must
      // still differ after this.
      std::string name;
      for (const char c : std::string(info.param.what)) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      }
      return name;
    });

// The process that holds this display's clipboard for a program that has ended, if any.
pid_t clipboard_holder(const std::string& display) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the entries of /proc made up of digits are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environ_text = Child::read_file(entry.path().string() + "/environ");
    std::string::size_type start = 0;
    bool holder = false, ours = false;
    // The environment is a run of NAME=value strings separated by NUL bytes. Whole strings are
    // compared, so display ":1" does not match ":10". A last piece without a NUL is still looked
    // at before the loop ends.
    while (start < environ_text.size()) {
      const auto end = environ_text.find('\0', start);
      const std::string variable = environ_text.substr(start, end - start);
      holder = holder || variable == "SCANWERK_CLIPBOARD_HOLDER=1";
      ours = ours || variable == "DISPLAY=" + display;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // Both variables must be in the same process; a holder serving another display, such as that
    // of a test running alongside, is passed over.
    if (holder && ours) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

TEST_F(DeskTest, ClipboardTextOutlivesTheProgramUntilAnotherProgramTakesIt) {
  run_program([&] {
    desk().clipboard_set_text("Zeile 1\r\nZeile ä\r\n");
    EXPECT_EQ(session().clipboard(), "Zeile 1\nZeile ä\n") << "LF line ends on Linux";
    desk().clipboard_clear();
    EXPECT_EQ(session().clipboard(), "");
    desk().clipboard_set_text("Bericht\r\n");
    EXPECT_EQ(clipboard_holder(session().display()), 0) << "no holder while the program runs";
  });
  // Only the front end goes here; the X session must stay up for the checks that follow.
  // TearDown's own reset then finds nothing to do.
  frontend_.reset();  // the program has ended; no clipboard manager runs on this display
  EXPECT_EQ(session().clipboard(), "Bericht\n");
  const pid_t holder = clipboard_holder(session().display());
  // Has to stop the test: waitpid with 0 would wait for any child of the process group instead of
  // the holder.
  ASSERT_NE(holder, 0);

  // Another program takes the clipboard over; the holder then ends.
  Child taker({"sh", "-c", "printf neu | xclip -i -selection clipboard"}, session().environment());
  EXPECT_TRUE(taker.wait(std::chrono::seconds(10)));
  // Here the holder is a child of this test program, which reaps it; after a real run the
  // system does.
  EXPECT_TRUE(eventually([&] { return ::waitpid(holder, nullptr, WNOHANG) == holder; }))
      << "the holder outlived its text";
  EXPECT_EQ(session().clipboard(), "neu");
}

// A property notification for `window_id` stamped far later than the server's clock (about
// twelve days after it started): a client that takes it keeps that time as the newest it has seen.
bool send_property_notify_from_the_future(const std::string& display,
                                          const std::string& window_id) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
    if (connection != nullptr) xcb_disconnect(connection);
    return false;
  }
  xcb_property_notify_event_t notify{};
  notify.response_type = XCB_PROPERTY_NOTIFY;
  notify.window = static_cast<xcb_window_t>(std::stoul(window_id, nullptr, 0));
  notify.atom = XCB_ATOM_WM_NAME;
  notify.time = 0x40000000;
  notify.state = XCB_PROPERTY_NEW_VALUE;
  xcb_send_event(connection, 0, notify.window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
  // A checked request after it: its answer shows that the event went out before this returns.
  xcb_generic_error_t* error = xcb_request_check(connection, xcb_no_operation_checked(connection));
  const bool ok = error == nullptr;
  std::free(error);
  xcb_disconnect(connection);
  return ok;
}

// The clipboard refuses the report: the X server ignores a claim to a selection stamped later
// than its own clock, and Qt stamps its claim with the newest event time it has seen. After a
// notification from the future (and a close request behind it, whose arrival shows that Qt has
// taken both), the claim fails, and so does the report, with 67 ("Kann Clipboard nicht öffnen"),
// never silently.
TEST_F(DeskTest, AClipboardThatRefusesTheReportFailsWith67) {
  run_program([&] {
    const Size screen = desk().desktop_size();
    window().open_window(screen.width, screen.height, 400, 156);
    window().set_title("Zwischenablage");
    const std::string id = session().wait_for_window("^Zwischenablage$");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(send_property_notify_from_the_future(session().display(), id));
    ASSERT_TRUE(send_close_request(session().display(), id));
    ASSERT_TRUE(eventually([&] { return window().next_event() == WindowEvent::kCloseRequest; }));
    try {
      desk().clipboard_set_text("Bericht\r\n");
      ADD_FAILURE() << "the clipboard took the report";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number, 67);
    }
    EXPECT_NE(session().clipboard(), "Bericht\n");
  });
}

TEST_F(DeskTest, ToneTakesItsTicksSilentlyWithoutASoundServer) {
  struct Row {
    int frequency_hz, duration_ticks;
    // `at_least` is inclusive, `below` is not. At 19 Hz, 100 ticks would last 101 x 54.9 ms, about
    // 5.5 s, so staying under 2 s shows that the call did not wait.
    std::chrono::milliseconds at_least, below;
  };
  // (ticks + 1) x 54.9 ms; below 20 Hz no tone at all.
  const Row rows[] = {
      {880, 4, std::chrono::milliseconds(274), std::chrono::milliseconds(5000)},
      {220, 0, std::chrono::milliseconds(54), std::chrono::milliseconds(5000)},
      {19, 100, std::chrono::milliseconds(0), std::chrono::milliseconds(2000)},
  };
  // The process id keeps test processes running at the same time from sharing the file.
  const std::string err_path = std::filesystem::temp_directory_path().string() + "/scanwerk-tone-" +
                               std::to_string(::getpid());
  run_program([&] {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.frequency_hz);
      // What the call writes to standard error goes to a file meanwhile.
      std::fflush(stderr);
      // Redirecting descriptor 2 itself also catches what libraries write without going through
      // std::cerr. The copy in `saved` is what restores it afterwards, and O_TRUNC empties the
      // file so that each row is judged by its own output.
      const int saved = ::dup(2);
      const int file = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(file, 2);
      const auto start = std::chrono::steady_clock::now();
      desk().tone(row.frequency_hz, row.duration_ticks);
      const auto took = std::chrono::steady_clock::now() - start;
      std::fflush(stderr);
      ::dup2(saved, 2);
      ::close(saved);
      ::close(file);
      EXPECT_GE(took, row.at_least);
      EXPECT_LT(took, row.below);
      // With a sound server named in the environment the output is not checked, only the time
      // taken.
      if (std::getenv("PULSE_SERVER") == nullptr) {
        EXPECT_EQ(Child::read_file(err_path), "");
      }
    }
  });
  std::filesystem::remove(err_path);
}

TEST_F(DeskTest, MailUrlReachesTheMailtoHandlerExactlyAsBuilt) {
  if (!have_program("xdg-open")) GTEST_SKIP() << "xdg-open (xdg-utils) is not installed";
  TempTree home;
  home.folder("data/applications");
  home.folder("config");
  const std::string record = home.path("url.txt");
  const std::string handler = home.path("record-mail.sh");
  // The script writes to a side file and renames it when done, so the record appears only once
  // complete; the wait below looks for nothing but its existence. The temporary stream closes the
  // script at the end of the statement, before it can be run.
  std::ofstream(handler) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record << ".part'\nmv '"
                         << record << ".part' '" << record << "'\n";
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  std::ofstream(home.path("data/applications/record-mail.desktop"))
      << "[Desktop Entry]\nType=Application\nName=Mail recorder\nExec=" << handler
      << " %u\nMimeType=x-scheme-handler/mailto;\n";
  // Makes the recorder the default for mailto: within this test's own configuration folder.
  std::ofstream(home.path("config/mimeapps.list"))
      << "[Default Applications]\nx-scheme-handler/mailto=record-mail.desktop\n";
  // These go into the test process's own environment, for programs started from it to inherit;
  // environment_ restores the old values when the fixture is destroyed.
  environment_.set("XDG_DATA_HOME", home.path("data"));
  environment_.set("XDG_CONFIG_HOME", home.path("config"));
  // xdg-open uses such variables to choose a desktop's own opener or a browser; without them it
  // takes its generic route to the handler registered above.
  for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                           "GNOME_DESKTOP_SESSION_ID", "BROWSER"}) {
    environment_.set(name, kUnset);
  }

  // Percent-encoded as the mail procedure builds it, with characters a shell would act on.
  const std::string url =
      "mailto:scanwerk@localhost?subject=Scanwerk%20V11.11.1999%20Fehler&body=%22a%22%20%24HOME"
      "%20%60x%60%3B%20%C3%A4%0D%0A%25";
  run_program([&] { desk().shell_execute(url); });
  EXPECT_TRUE(
      eventually([&] { return std::filesystem::exists(record); }, std::chrono::seconds(20)));
  // The comparison is byte for byte, so the escapes must arrive still encoded: a decoded or
  // expanded "%24HOME" would fail, as would an added line end.
  EXPECT_EQ(Child::read_file(record), url);
}

}  // namespace
}  // namespace scanwerk::testing
