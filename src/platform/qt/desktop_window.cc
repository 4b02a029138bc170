#include "platform/qt/desktop_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/qt/server_geometry.h"
#include "platform/stop_signals.h"
#include "text/cut.h"

namespace scanwerk {

namespace {

static_assert(sizeof(Rgb) == 3, "the canvas copy takes Rgb as three packed bytes");

// How long the desktop may take to map, frame, resize or move the window.
constexpr int kDesktopReplyLimitMs = 3000;
constexpr int kDesktopRecheckMs = 10;
// The standard window's client area: a little wider than the progress window, 32 text lines.
constexpr int kStandardWidth = 640;
constexpr int kStandardHeight = 32 * 13;

// Qt reads "[*]" in a title as the place of the unsaved-changes mark; doubled it stands for
// itself.
QString window_title(const std::string& title) {
  QString text = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  text.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  return text;
}

// Runs the event loop until `done` holds or the desktop's time is up; `done` is checked again
// whenever the loop has run for a few milliseconds, since the X server reports a frame's
// changes to the window manager and not to us.
template <class Done>
void wait_for_desktop(Done done) {
  if (done()) return;
  QEventLoop loop;
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer recheck;
  QObject::connect(&recheck, &QTimer::timeout, &loop, [&] {
    if (done() || elapsed.elapsed() > kDesktopReplyLimitMs) loop.quit();
  });
  recheck.start(kDesktopRecheckMs);
  loop.exec();
}

}  // namespace

// --------------------------------------------------------------------------------------------

CanvasView::CanvasView(EventQueue& events, QWidget* parent) : QWidget(parent), events_(events) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
}

void CanvasView::set_image(const QImage& image) {
  image_ = image;
  update();
}

void CanvasView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.fillRect(rect(), Qt::white);
  // One image pixel per logical pixel: on a screen with a whole device pixel ratio each becomes
  // a square of device pixels.
  if (!image_.isNull()) painter.drawImage(QRect(QPoint(0, 0), image_.size()), image_);
}

void CanvasView::mousePressEvent(QMouseEvent* event) {
  events_.push(WindowEvent::kOther);
  event->accept();
}

void CanvasView::mouseReleaseEvent(QMouseEvent* event) {
  events_.push(WindowEvent::kOther);
  event->accept();
}

void CanvasView::mouseDoubleClickEvent(QMouseEvent* event) {
  events_.push(WindowEvent::kOther);
  event->accept();
}

void CanvasView::mouseMoveEvent(QMouseEvent* event) {
  events_.push(WindowEvent::kOther, true);
  event->accept();
}

void CanvasView::wheelEvent(QWheelEvent* event) {
  events_.push(WindowEvent::kOther);
  event->ignore();  // the standard window's scroll area scrolls with it
}

ProgramWindow::ProgramWindow(EventQueue& events) : QWidget(nullptr), events_(events) {
  setFocusPolicy(Qt::StrongFocus);
}

void ProgramWindow::keyPressEvent(QKeyEvent* event) {
  events_.push(WindowEvent::kKeyPress);
  event->accept();
}

void ProgramWindow::closeEvent(QCloseEvent* event) {
  events_.push(WindowEvent::kCloseRequest);
  event->ignore();
}

// --------------------------------------------------------------------------------------------

DesktopWindow::DesktopWindow()
    : context_(std::make_unique<QObject>()),
      gui_(context_.get()),
      refresh_timer_(std::make_unique<QTimer>()) {
  refresh_timer_->setSingleShot(true);
  QObject::connect(refresh_timer_.get(), &QTimer::timeout, context_.get(),
                   [this] { refresh(false); });
  wayland_ = QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

DesktopWindow::~DesktopWindow() {
  destroy_widget();
}

void DesktopWindow::destroy_widget() {
  delete widget_.data();
  widget_ = nullptr;
  view_ = nullptr;
}

void DesktopWindow::make_widget(bool standard_form) {
  destroy_widget();
  auto* window = new ProgramWindow(events_);
  window->setWindowTitle(window_title(title_));
  auto* view = new CanvasView(events_, nullptr);
  if (standard_form) {
    window->setWindowFlags(Qt::Window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(window);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(true);
    QPalette white = scroll->viewport()->palette();
    white.setColor(QPalette::Window, Qt::white);
    scroll->viewport()->setPalette(white);
    scroll->setWidget(view);
    layout->addWidget(scroll);
  } else {
    // Title bar with system menu, minimize box and close box; no maximize box; fixed size.
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint);
    view->setParent(window);
  }
  widget_ = window;
  view_ = view;
  // The new view shows the canvas as soon as it can be copied.
  pacing_.mark_changed();
  refresh_timer_->start(0);
}

void DesktopWindow::open_window(int left, int top, int outer_width, int outer_height) {
  resize_canvas(outer_width, outer_height);
  gui_.call([&] {
    make_widget(false);
    view_->setGeometry(0, 0, outer_width, outer_height);
    widget_->setFixedSize(outer_width, outer_height);
    // On Wayland the compositor places windows; elsewhere the window opens where it is told.
    if (!wayland_) widget_->move(left, top);
    widget_->show();
    // A window manager frames the window around that place as it sees fit; the program reads
    // where the frame ended up (outer_rect) and places the window by it.
    wait_until_framed(outer_width, outer_height);
  });
  open_ = true;
  gui_.call([&] { refresh(true); });
}

void DesktopWindow::set_title(const std::string& title) {
  title_ = first_characters(title, kTitleCharacters);
  if (!open_) return;
  gui_.post([this, text = window_title(title_)] {
    if (widget_) widget_->setWindowTitle(text);
  });
}

void DesktopWindow::set_client_size(int width, int height) {
  resize_canvas(width, height);
  if (!open_) return;
  gui_.call([&] {
    if (!widget_) return;
    view_->setFixedSize(width, height);
    widget_->setFixedSize(width, height);
    wait_until_framed(width, height);
    refresh(true);
  });
}

Rect DesktopWindow::outer_rect() {
  if (!open_) return Rect{};
  return gui_.call([&] {
    if (!widget_) return Rect{};
    QRect frame = widget_->frameGeometry();
    if (const auto server = server_geometry(widget_->winId())) {
      const double ratio = widget_->devicePixelRatioF();
      const QRect& f = server->frame;
      frame = QRect(qRound(f.x() / ratio), qRound(f.y() / ratio), qRound(f.width() / ratio),
                    qRound(f.height() / ratio));
    }
    return Rect{frame.x(), frame.y(), frame.width(), frame.height()};
  });
}

void DesktopWindow::move_window(int left, int top) {
  if (!open_ || wayland_) return;
  gui_.call([&] {
    if (widget_) place_frame(left, top);
  });
}

void DesktopWindow::place_frame(int left, int top) {
  // The toolkit moves the frame's corner to (left, top); the window manager does it in its own
  // time, so wait until the server shows the frame there.
  widget_->move(left, top);
  const double ratio = widget_->devicePixelRatioF();
  const QPoint wanted(qRound(left * ratio), qRound(top * ratio));
  const WId window = widget_->winId();
  wait_for_desktop([&] {
    const auto server = server_geometry(window);
    return !server || server->frame.topLeft() == wanted;
  });
  QCoreApplication::processEvents();
}

void DesktopWindow::close_window() {
  if (!open_) return;
  gui_.call([&] { destroy_widget(); });
  open_ = false;
}

void DesktopWindow::flash_caption() {
  if (!open_) return;
  // The desktop's own way of drawing attention to a window, for about one graph step.
  gui_.post([this] {
    if (widget_ && !widget_->isActiveWindow()) QApplication::alert(widget_, 400);
  });
}

WindowEvent DesktopWindow::next_event() {
  // Ctrl-C, SIGTERM or SIGHUP: a stop like the close box.
  if (take_stop_request()) return WindowEvent::kCloseRequest;
  if (!open_) return WindowEvent::kNone;
  return events_.take();
}

Size DesktopWindow::open_standard_window() {
  const Size size = gui_.call([&] {
    make_widget(true);
    QSize client(kStandardWidth, kStandardHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QSize room = screen->availableSize() * 3 / 4;
      client = client.boundedTo(room);
    }
    view_->setFixedSize(client);
    widget_->resize(widget_->sizeHint().expandedTo(client));
    widget_->show();
    wait_for_desktop([&] {
      const auto server = server_geometry(widget_->winId());
      return !server || server->viewable;
    });
    return Size{client.width(), client.height()};
  });
  open_ = true;
  return size;
}

void DesktopWindow::wait_until_framed(int client_width, int client_height) {
  const double ratio = widget_->devicePixelRatioF();
  const QSize wanted(qRound(client_width * ratio), qRound(client_height * ratio));
  const WId window = widget_->winId();
  wait_for_desktop([&] {
    const auto server = server_geometry(window);
    // Not X11: nothing to ask; the toolkit's own geometry is all there is.
    if (!server) return true;
    // Under a window manager the frame comes when it has reparented the window or told its
    // extents (ReparentNotify, _NET_FRAME_EXTENTS); reading it before would place the window by
    // the bare client. Without one no frame comes, and the client is all there is.
    return server->viewable && server->client.size() == wanted &&
           (!server->managed || server->framed) && server->frame.width() >= wanted.width() &&
           server->frame.height() >= wanted.height();
  });
  QCoreApplication::processEvents();
}

void DesktopWindow::on_changed() {
  // Runs on the logic thread with the canvas held, so the GUI thread cannot copy meanwhile.
  if (pacing_.note_change()) gui_.post([this] { refresh(false); });
}

// --------------------------------------------------------------------------------------------

void DesktopWindow::refresh(bool now) {
  if (!pacing_.changed() || !view_) return;
  if (!now && !pacing_.settled()) {
    refresh_timer_->start(CopyPacing::kRetryMs);
    return;
  }
  std::unique_lock lock(canvas_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    refresh_timer_->start(CopyPacing::kRetryMs);
    return;
  }
  const Canvas& surface = canvas();
  QImage image(surface.width(), surface.height(), QImage::Format_RGB888);
  const auto& pixels = surface.pixels();
  for (int y = 0; y < surface.height(); ++y) {
    std::memcpy(image.scanLine(y), pixels.data() + static_cast<std::size_t>(y) * surface.width(),
                static_cast<std::size_t>(surface.width()) * sizeof(Rgb));
  }
  pacing_.mark_copied();
  lock.unlock();
  view_->set_image(image);
}

QWidget* DesktopWindow::owner_widget() {
  return widget_.data();
}

void DesktopWindow::before_modal() {
  refresh(true);
  events_.discard();
}

}  // namespace scanwerk
