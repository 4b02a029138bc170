// The window services on the desktop: the program's window on Qt, drawn on a canvas.
//
// Threads: the canvas belongs to the logic thread, which draws on it through CanvasWindow; the
// widgets belong to the GUI thread. Every drawing operation holds canvas_mutex_ (CanvasWindow's
// canvas lock); the GUI thread copies the canvas into its own image under that mutex (never
// waiting for it) once the canvas has been quiet for a moment, so a half-drawn graph step is
// not shown, and then repaints. The window management calls go to the GUI thread through
// GuiThread. Window events are queued by the GUI thread and taken, one per next_event(), by the
// logic thread.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <mutex>
#include <string>

#include "canvas/canvas_window.h"
#include "canvas/copy_pacing.h"
#include "canvas/event_queue.h"
#include "platform/qt/gui_thread.h"

class QTimer;

namespace scanwerk {

// Shows an image at its size in logical pixels; on high-DPI screens each pixel becomes a block
// of whole device pixels, never blurred. Mouse input becomes kOther events.
class CanvasView : public QWidget {
  Q_OBJECT
 public:
  CanvasView(EventQueue& events, QWidget* parent);
  void set_image(const QImage& image);
  const QImage& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  EventQueue& events_;
  QImage image_;
};

// The top-level window: key presses and close requests become events; a close request never
// closes it.
class ProgramWindow : public QWidget {
  Q_OBJECT
 public:
  explicit ProgramWindow(EventQueue& events);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  EventQueue& events_;
};

class DesktopWindow : public CanvasWindow {
 public:
  // Made on the GUI thread.
  DesktopWindow();
  ~DesktopWindow() override;

  void open_window(int left, int top, int outer_width, int outer_height) override;
  bool window_open() const override { return open_; }
  void set_title(const std::string& title) override;
  void set_client_size(int width, int height) override;
  Rect outer_rect() override;
  void move_window(int left, int top) override;
  void close_window() override;
  void flash_caption() override;
  WindowEvent next_event() override;
  Size open_standard_window() override;

  // For the desk, on the GUI thread: the window that owns message boxes, or null; shows the
  // canvas as it stands before a box covers the program.
  QWidget* owner_widget();
  void before_modal();
  // The GUI thread's calls, for the desk's own.
  GuiThread& gui() { return gui_; }

 protected:
  void on_changed() override;
  std::mutex* canvas_lock() override { return &canvas_mutex_; }

 private:
  // GUI thread: makes the window (standard form or progress form) with the last title.
  void make_widget(bool standard_form);
  // GUI thread: copies the canvas when it has been quiet long enough (or `now` is set and the
  // logic thread waits), and repaints.
  void refresh(bool now);
  // GUI thread: waits until the window is mapped by the desktop with the client size asked for.
  void wait_until_framed(int client_width, int client_height);
  // GUI thread: moves the window so that its frame's corner is at (left, top) and waits until
  // the desktop has done it.
  void place_frame(int left, int top);
  void destroy_widget();

  std::unique_ptr<QObject> context_;  // GUI-thread object the calls run in
  GuiThread gui_;
  EventQueue events_;

  // Logic thread.
  bool open_ = false;
  std::string title_;

  // Shared.
  std::mutex canvas_mutex_;
  CopyPacing pacing_;

  // GUI thread.
  QPointer<ProgramWindow> widget_;
  QPointer<CanvasView> view_;
  std::unique_ptr<QTimer> refresh_timer_;
  bool wayland_ = false;
};

}  // namespace scanwerk
