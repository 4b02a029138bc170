// The desktop front end: Qt's event loop on the main thread, the program on a thread of its own.
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#include "platform/exit_status.h"
#include "platform/frontend.h"
#include "platform/qt/clipboard_holder.h"
#include "platform/qt/desktop_desk.h"
#include "platform/qt/desktop_window.h"
#include "platform/qt/display_check.h"
#include "platform/qt/german_qt.h"
#include "platform/stop_signals.h"

// The program icon, built into the library (scanwerk.qrc).
static void load_program_icons() {
  Q_INIT_RESOURCE(scanwerk);
}

// In builds with LeakSanitizer: the system's D-Bus library, which Qt uses for the desktop's
// services, leaves a read buffer of its connection thread behind at exit. Not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}

namespace scanwerk {

namespace {

// Set while the program runs. Qt ends the process with exit(1) when its connection to the X
// server breaks; the exit handler below tells that end from the program's own and gives it its
// own status, so that it does not pass for "errors were logged".
std::atomic<bool> program_running{false};

void on_exit_while_running() {
  if (!program_running) return;
  static const char kText[] =
      "Scanwerk: Die Verbindung zur Anzeige ist abgebrochen; der Lauf endet ohne Bericht.\n";
  const ssize_t ignored = ::write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)ignored;
  _exit(kExitDisplayLost);
}

// Qt sees none of the program's own arguments: a start folder named like a Qt option stays a
// start folder.
struct QtArguments {
  int argc = 1;
  char name[9] = "scanwerk";
  char* argv[2] = {name, nullptr};
};

class DesktopFrontend : public Frontend {
 public:
  explicit DesktopFrontend(const std::string& platform)
      : app_(make_application(platform)),
        window_(std::make_unique<DesktopWindow>()),
        desk_(*window_, german_) {
    // Qt's own texts (the folder dialog's labels and buttons) follow a German locale; the
    // message boxes' buttons are German in every locale (DesktopDesk).
    if (load_german_qt(german_) &&
        german_messages(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"))) {
      app_->installTranslator(&german_);
    }
  }

  ~DesktopFrontend() override { window_.reset(); }

  WindowService& window() override { return *window_; }
  DeskService& desk() override { return desk_; }
  bool window_unseen() override {
    return window_->gui().call([] { return QApplication::activeWindow() == nullptr; });
  }

  int run(const std::function<int()>& program) override {
    int status = 0;
    bool finished = false;
    std::exception_ptr failure;
    static const bool exit_handler = std::atexit(on_exit_while_running) == 0;
    (void)exit_handler;
    program_running = true;
    std::thread logic([&] {
      set_stop_wake_target();
      try {
        status = program();
      } catch (...) {
        failure = std::current_exception();
      }
      window_->gui().post([&finished] {
        finished = true;
        // exit(), not quit(): quit() asks every window to close first, and ours refuse.
        QCoreApplication::exit(0);
      });
    });
    while (!finished) app_->exec();
    logic.join();
    program_running = false;

    window_->close_window();
    keep_clipboard();
    if (failure) std::rethrow_exception(failure);
    return status;
  }

 private:
  std::unique_ptr<QApplication> make_application(const std::string& platform) {
    load_program_icons();
    // Whole device pixels per logical pixel, so the canvas is scaled without blurring.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Round);
    // The platform that the check found is the one to load; programs started later (the mail
    // program) are not told which one that was.
    const char* before = std::getenv("QT_QPA_PLATFORM");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    auto app = std::make_unique<QApplication>(arguments_.argc, arguments_.argv);
    if (before != nullptr) {
      ::setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
    } else {
      ::unsetenv("QT_QPA_PLATFORM");
    }
    app->setQuitOnLastWindowClosed(false);
    app->setApplicationName(QStringLiteral("Scanwerk"));
    app->setDesktopFileName(QStringLiteral("scanwerk"));
    QIcon icon;
    for (const char* size : {"32", "64", "128"}) {
      icon.addFile(QStringLiteral(":/scanwerk/scanwerk-%1.png").arg(QLatin1String(size)));
    }
    QApplication::setWindowIcon(icon);
    return app;
  }

  // The clipboard's text outlives the program: a holder takes it over when this program still
  // owns it.
  void keep_clipboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard()) return;
    const QString text = clipboard->text(QClipboard::Clipboard);
    if (text.isEmpty()) return;
    hand_over_clipboard(text.toStdString());
  }

  QtArguments arguments_;
  std::unique_ptr<QApplication> app_;
  QTranslator german_;
  std::unique_ptr<DesktopWindow> window_;
  DesktopDesk desk_;
};

}  // namespace

std::unique_ptr<Frontend> make_desktop_frontend(DesktopOptions options) {
  if (is_clipboard_holder()) std::exit(run_clipboard_holder());
  const DisplayCheck check = check_display();
  if (!check.reachable) {
    if (options.forced) {
      std::fprintf(stderr, "Scanwerk: SCANWERK_UI=desktop, aber kein Desktop erreichbar (%s).\n",
                   check.reason.c_str());
    }
    return nullptr;
  }
  return std::make_unique<DesktopFrontend>(check.platform);
}

}  // namespace scanwerk
