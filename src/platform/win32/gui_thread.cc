#include "platform/win32/gui_thread.h"

#include <memory>
#include <stdexcept>

namespace scanwerk::win32 {

namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;
const wchar_t kHiddenClass[] = L"ScanwerkCalls";

}  // namespace

struct GuiThread::Task {
  std::function<void()> work;
  // Blocking calls only: the caller waits for `done`.
  bool blocking = false;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr error;
};

GuiThread::GuiThread() : thread_id_(GetCurrentThreadId()) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = &GuiThread::hidden_procedure;
  type.hInstance = instance;
  type.lpszClassName = kHiddenClass;
  RegisterClassExW(&type);  // fails harmlessly when a second GuiThread registers it again
  // A top-level window that is never shown (not a message-only one): it can own the clipboard
  // like any other window.
  hidden_ = CreateWindowExW(0, kHiddenClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                            nullptr);
  if (hidden_ == nullptr) throw std::runtime_error("no window for the GUI thread's calls");
}

GuiThread::~GuiThread() {
  if (hidden_ != nullptr) DestroyWindow(hidden_);
}

void GuiThread::run_blocking(const std::function<void()>& f) {
  Task task;
  task.work = f;
  task.blocking = true;
  if (!PostMessageW(hidden_, kRunTask, 0, reinterpret_cast<LPARAM>(&task))) {
    throw std::runtime_error("the GUI thread takes no calls");
  }
  std::unique_lock lock(task.mutex);
  task.finished.wait(lock, [&] { return task.done; });
  if (task.error) std::rethrow_exception(task.error);
}

void GuiThread::post(std::function<void()> f) {
  auto task = std::make_unique<Task>();
  task->work = std::move(f);
  if (PostMessageW(hidden_, kRunTask, 0, reinterpret_cast<LPARAM>(task.get()))) task.release();
}

void GuiThread::quit() {
  PostMessageW(hidden_, kQuit, 0, 0);
}

void GuiThread::run_loop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

LRESULT CALLBACK GuiThread::hidden_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kRunTask) {
    auto* task = reinterpret_cast<Task*>(l);
    if (!task->blocking) {
      std::unique_ptr<Task> owned(task);
      owned->work();
      return 0;
    }
    try {
      task->work();
    } catch (...) {
      task->error = std::current_exception();
    }
    // Notified under the lock: the waiting caller owns the task and may end it as soon as it
    // sees `done`.
    std::lock_guard lock(task->mutex);
    task->done = true;
    task->finished.notify_one();
    return 0;
  }
  if (message == kQuit) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace scanwerk::win32
