#include "platform/qt/desktop_desk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/failure.h"
#include "platform/qt/german_qt.h"
#include "platform/qt/tone.h"
#include "platform/stop_signals.h"
#include "platform/url_opener.h"
#include "text/cut.h"
#include "text/escape.h"
#include "text/line_ends.h"

namespace scanwerk {

namespace {

QString qt_text(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QMessageBox::Icon box_icon(int flags) {
  switch (flags & 0xF0) {
    case 0x10:
      return QMessageBox::Critical;
    case 0x20:
      return QMessageBox::Question;
    case 0x30:
      return QMessageBox::Warning;
    case 0x40:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// While a box or dialog waits: a stopping signal that comes meanwhile ends it as `end` does
// (Cancel). Signals that came before it do not: the box after a stopped reading pass still waits
// for its answer, and a second signal ends the program as it does everywhere.
template <typename End>
void end_on_stop(QObject& waiting, End end) {
  auto* timer = new QTimer(&waiting);
  const int signals_before = stop_signal_count();
  QObject::connect(timer, &QTimer::timeout, &waiting, [timer, signals_before, end] {
    if (stop_signal_count() == signals_before) return;
    timer->stop();
    end();
  });
  timer->start(100);
}

}  // namespace

bool DesktopDesk::stop_signalled() {
  return stop_signal_count() > 0;
}

Size DesktopDesk::desktop_size() {
  return window_.gui().call([] {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return Size{};
    // The right and bottom edges of the whole desktop: where the screens end, seen from the
    // origin that window positions count from.
    const QRect desktop = screen->virtualGeometry();
    return Size{desktop.x() + desktop.width(), desktop.y() + desktop.height()};
  });
}

int DesktopDesk::message_box(const std::string& text, const std::string& caption, int flags) {
  const QString box_text = qt_text(to_lf(first_characters(text, kMessageBoxCharacters)));
  const QString box_caption = qt_text(to_lf(first_characters(caption, kMessageBoxCharacters)));
  return window_.gui().call([&] {
    window_.before_modal();
    QMessageBox box(box_icon(flags), box_caption, box_text, QMessageBox::NoButton,
                    window_.owner_widget());
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    ok->setText(german_button_text(german_, "OK"));
    QPushButton* cancel = nullptr;
    if ((flags & 0x0F) == 0x01) {
      cancel = box.addButton(QMessageBox::Cancel);
      cancel->setText(german_button_text(german_, "Cancel"));
    }
    // Enter answers OK, Esc (and the close box) Cancel, or OK where it is the only button.
    box.setDefaultButton(ok);
    QPushButton* escape = cancel != nullptr ? cancel : ok;
    box.setEscapeButton(escape);
    end_on_stop(box, [escape] { escape->click(); });
    box.exec();
    return (cancel != nullptr && box.clickedButton() == cancel) ? kIdCancel : kIdOk;
  });
}

std::string DesktopDesk::file_open_dialog(const std::string& title, const std::string& filter,
                                          const std::string& preset_name,
                                          const std::string& start_folder) {
  return window_.gui().call([&] {
    window_.before_modal();
    QFileDialog dialog(nullptr, qt_text(title), qt_text(start_folder));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::AnyFile);  // a typed name need not exist
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The filter is shown as given; "*.*" matches every name here, with or without a dot.
    const QString pattern = filter == "*.*" ? QStringLiteral("*") : qt_text(filter);
    dialog.setNameFilter(qt_text(filter) + QStringLiteral(" (") + pattern + QStringLiteral(")"));
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.selectFile(qt_text(preset_name));
    end_on_stop(dialog, [&dialog] { dialog.reject(); });
    if (dialog.exec() != QDialog::Accepted) return std::string();
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::string();
    return QFile::encodeName(chosen.front()).toStdString();
  });
}

void DesktopDesk::clipboard_clear() {
  // Cleared by taking it with nothing in it: whoever owned the clipboard (a holder of an earlier
  // run among them) learns that it lost it.
  window_.gui().call(
      [] { QGuiApplication::clipboard()->setMimeData(new QMimeData, QClipboard::Clipboard); });
}

namespace {

// A person at a shell asked for the report on standard output (scanwerk /daten > bericht.txt):
// standard output is a file or a pipe, and standard input is a terminal. The report goes there
// too, as the terminal front end writes it. Started from a file manager or the menu, standard
// input is no terminal and standard output is the session's log or the journal, which must not
// collect the paths of the user's files; a terminal or /dev/null gets nothing either.
bool report_wanted_on_standard_output() {
  struct stat info;
  if (fstat(STDOUT_FILENO, &info) != 0) return false;
  const bool file_or_pipe =
      S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
  return file_or_pipe && isatty(STDIN_FILENO) == 1;
}

void write_report_to_standard_output(const std::string& text) {
  const std::string shown = visible_lines(text);
  std::string_view rest = shown;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = written < 0 ? errno : EIO;
      std::fprintf(stderr,
                   "Scanwerk: Der Bericht konnte nicht auf die Standardausgabe geschrieben "
                   "werden: %s\n",
                   std::strerror(error));
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void DesktopDesk::clipboard_set_text(const std::string& text) {
  if (report_wanted_on_standard_output()) write_report_to_standard_output(text);
  const QString plain = qt_text(to_lf(text));
  const bool owned = window_.gui().call([&] {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(plain, QClipboard::Clipboard);
    return clipboard->text(QClipboard::Clipboard) == plain;
  });
  if (!owned) raise_failure(67);
}

void DesktopDesk::tone(int frequency_hz, int duration_ticks) {
  // On the logic thread: the program waits for the tone, the window goes on painting.
  play_tone(frequency_hz, duration_ticks);
}

void DesktopDesk::shell_execute(const std::string& url) {
  // Straight to the desktop's opener, as one argument: no shell, no second encoding. Watched on
  // the logic thread, so that the GUI thread goes on painting meanwhile. Its output goes nowhere:
  // the session's log is no place for the link.
  if (open_with_xdg_open(url, -1)) return;
  // No mail program took it (none installed, none for mailto: links): the user learns so, and
  // gets the link to hand over by hand. The clipboard keeps the report.
  const QString link = qt_text(url);
  window_.gui().call([&] {
    window_.before_modal();
    QDialog box(window_.owner_widget());
    box.setWindowTitle(QStringLiteral("Scanwerk"));
    QLabel* text = new QLabel(
        QStringLiteral("Die Mail konnte keinem Mailprogramm übergeben werden: für mailto:-Links "
                       "ist keines eingerichtet.\nDer Bericht liegt weiter im Clipboard. Mit "
                       "diesem Link lässt sich die Mail von Hand anlegen:"),
        &box);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    QLineEdit* shown_link = new QLineEdit(link, &box);
    shown_link->setReadOnly(true);
    shown_link->setMinimumWidth(480);
    QDialogButtonBox* buttons = new QDialogButtonBox(&box);
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setText(german_button_text(german_, "OK"));
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    QVBoxLayout* layout = new QVBoxLayout(&box);
    layout->addWidget(text);
    layout->addWidget(shown_link);
    layout->addWidget(buttons);
    // The link has the focus and is selected whole, ready to be copied, with its start in view
    // (selected from its end back to its start, which leaves the cursor there).
    shown_link->setFocus();
    shown_link->setSelection(static_cast<int>(link.size()), -static_cast<int>(link.size()));
    box.exec();
  });
}

}  // namespace scanwerk
