#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>

#include "platform/stop_signals.h"

namespace scanwerk {

namespace {

// The watcher's state: written by the watcher and read by the logic thread, so atomics; it
// lives outside any object because the process has one set of signals.
std::atomic<bool> stop_requested{false};
std::atomic<int> stop_signals{0};
std::atomic<bool> wake_target_set{false};
pthread_t wake_target{};
std::atomic<void (*)()> end_hook{nullptr};
// The watcher, ended and joined when the program ends normally, so that it leaves nothing behind.
pthread_t watcher{};
std::atomic<bool> quitting{false};

sigset_t stopping_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void on_wake(int) {}

void watch() {
  const sigset_t set = stopping_set();
  for (;;) {
    int number = 0;
    if (sigwait(&set, &number) != 0) continue;
    if (quitting) return;
    if (stop_signals.fetch_add(1) == 0) {
      stop_requested = true;
      if (wake_target_set) pthread_kill(wake_target, SIGURG);
      continue;
    }
    if (void (*hook)() = end_hook.load()) hook();
    raise_with_default_action(number);
  }
}

void* watch_thread(void*) {
  watch();
  return nullptr;
}

void end_watcher() {
  quitting = true;
  pthread_kill(watcher, SIGHUP);  // to the watcher itself: taken by its sigwait, not a stop
  pthread_join(watcher, nullptr);
}

// The desktop front end is a plug-in with copies of its own of the platform's code. Its copy of
// this state would never see a signal: every copy works on the program's state, which the
// program exports under these names (src/CMakeLists.txt).
template <typename Function>
Function program_copy(const char* name, Function own) {
  void* found = dlsym(RTLD_DEFAULT, name);
  return found != nullptr ? reinterpret_cast<Function>(found) : own;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool scanwerk_stop_take_request() {
  return stop_requested.exchange(false);
}

extern "C" __attribute__((visibility("default"))) void scanwerk_stop_set_wake_target() {
  wake_target = pthread_self();
  wake_target_set = true;
}

extern "C" __attribute__((visibility("default"))) int scanwerk_stop_signal_count() {
  return stop_signals.load();
}

void start_stop_signals() {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  const sigset_t set = stopping_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction wake {};
  wake.sa_handler = on_wake;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;  // no SA_RESTART: a wait in poll() ends
  sigaction(SIGURG, &wake, nullptr);
  if (pthread_create(&watcher, nullptr, watch_thread, nullptr) == 0) std::atexit(end_watcher);
}

void set_stop_wake_target() {
  static const auto set =
      program_copy("scanwerk_stop_set_wake_target", &scanwerk_stop_set_wake_target);
  set();
}

bool take_stop_request() {
  static const auto take = program_copy("scanwerk_stop_take_request", &scanwerk_stop_take_request);
  return take();
}

int stop_signal_count() {
  static const auto count = program_copy("scanwerk_stop_signal_count", &scanwerk_stop_signal_count);
  return count();
}

void raise_with_default_action(int number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(number);
}

void set_stop_end_hook(void (*hook)()) {
  end_hook = hook;
}

}  // namespace scanwerk
