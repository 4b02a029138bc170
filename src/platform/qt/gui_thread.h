// Calls from the program's logic thread into the GUI thread.
//
// The Qt objects live on the GUI thread (the main thread, which runs the event loop). The logic
// thread reaches them only through call() (blocking, with a result) and post() (queued, no
// result). Calls keep their order. A call made on the GUI thread itself runs at once.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace scanwerk {

class GuiThread {
 public:
  // `context` lives on the GUI thread; calls run in its thread.
  explicit GuiThread(QObject* context) : context_(context) {}

  bool on_gui_thread() const { return QThread::currentThread() == context_->thread(); }

  // Runs `f` on the GUI thread and waits for its result. An exception thrown by `f` is thrown
  // again on the calling thread.
  template <class F>
  auto call(F&& f) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if (on_gui_thread()) return f();
    std::exception_ptr error;
    if constexpr (std::is_void_v<Result>) {
      QMetaObject::invokeMethod(
          context_,
          [&] {
            try {
              f();
            } catch (...) {
              error = std::current_exception();
            }
          },
          Qt::BlockingQueuedConnection);
      if (error) std::rethrow_exception(error);
    } else {
      std::optional<Result> result;
      QMetaObject::invokeMethod(
          context_,
          [&] {
            try {
              result.emplace(f());
            } catch (...) {
              error = std::current_exception();
            }
          },
          Qt::BlockingQueuedConnection);
      if (error) std::rethrow_exception(error);
      return std::move(*result);
    }
  }

  // Queues `f` for the GUI thread and returns at once. `f` must not throw.
  template <class F>
  void post(F&& f) {
    QMetaObject::invokeMethod(context_, std::forward<F>(f), Qt::QueuedConnection);
  }

 private:
  QObject* context_;
};

}  // namespace scanwerk
