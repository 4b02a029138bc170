// Calls from the program's logic thread into the Win32 GUI thread.
//
// The windows live on the GUI thread, which runs the message loop (Frontend::run keeps it on the
// main thread). The logic thread reaches them only through call() (blocking, with a result) and
// post() (queued, no result). Calls keep their order. They travel as messages to a hidden window
// of the GUI thread, so they also run while a message box or the file dialog runs its own modal
// loop there. A call made on the GUI thread itself runs at once.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace scanwerk::win32 {

class GuiThread {
 public:
  // Made on the GUI thread.
  GuiThread();
  ~GuiThread();
  GuiThread(const GuiThread&) = delete;
  GuiThread& operator=(const GuiThread&) = delete;

  bool on_gui_thread() const { return GetCurrentThreadId() == thread_id_; }
  // The hidden window the calls arrive at; it also owns the clipboard.
  HWND hidden_window() const { return hidden_; }

  // Runs `f` on the GUI thread and waits for its result. An exception thrown by `f` is thrown
  // again on the calling thread.
  template <class F>
  auto call(F&& f) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if (on_gui_thread()) return f();
    if constexpr (std::is_void_v<Result>) {
      run_blocking([&] { f(); });
    } else {
      std::optional<Result> result;
      run_blocking([&] { result.emplace(f()); });
      return std::move(*result);
    }
  }

  // Queues `f` for the GUI thread and returns at once. `f` must not throw.
  void post(std::function<void()> f);

  // Ends the GUI thread's message loop (run_loop returns).
  void quit();
  // The message loop; returns after quit().
  void run_loop();

 private:
  struct Task;
  static LRESULT CALLBACK hidden_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  void run_blocking(const std::function<void()>& f);

  DWORD thread_id_ = 0;
  HWND hidden_ = nullptr;
};

}  // namespace scanwerk::win32
