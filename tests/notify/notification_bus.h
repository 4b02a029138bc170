// A session bus of a test's own: a dbus-daemon on a private address, with a notification
// service of the test's own that records what it is sent and clicks or closes notice 1 on
// request.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs a private dbus-daemon on a socket in a fresh folder and answers notification calls there
// from a background thread. The constructor starts the daemon, connects, claims the service name
// and only then starts the thread, so callers check ready() first. From then on the connection is
// used by that thread alone until the destructor has joined it. Tests share two lists with it
// under one mutex: notices received flow out, signals to emit flow in.
extern char** environ;

namespace scanwerk::notify_testing {

inline std::string temp_folder() {
  // mkdtemp overwrites the six X in place, so the string must be writable; an empty result means
  // no folder was made.
  std::string name = "/tmp/scanwerk-notify-XXXXXX";
  if (mkdtemp(name.data()) == nullptr) return {};
  return name;
}

// Waits until `done` holds, at most 10 s.
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the final sleep, so a condition that came true during it still counts.
  return done();
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Received {
  std::string app, title, body;
  std::vector<std::string> actions;
};

// A session bus and a notification service on it.
class NotificationBus {
 public:
  // Each early return leaves ready_ false and no thread running; the destructor copes with either
  // stage.
  explicit NotificationBus(bool markup) : markup_(markup), folder_(temp_folder()) {
    address_ = "unix:path=" + folder_ + "/bus";
    const std::string listen = "--address=" + address_;
    // --nofork keeps the spawned pid the daemon's own, which the destructor needs for kill and
    // waitpid.
    std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--nopidfile", listen};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&daemon_, "dbus-daemon", nullptr, nullptr, argv.data(), environ) != 0) {
      daemon_ = -1;
      return;
    }
    struct stat info;
    // The spawn returns before the daemon has made its socket, so connecting at once could fail.
    if (!eventually([&] { return stat((folder_ + "/bus").c_str(), &info) == 0; })) return;
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address_.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) < 0 ||
        sd_bus_add_object(bus_, nullptr, "/org/freedesktop/Notifications", on_call, this) < 0) {
      return;
    }
    ready_ = true;
    thread_ = std::thread([this] { serve(); });
  }
  ~NotificationBus() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    // The test also keeps -1 away from kill, where it would signal every process the user may
    // reach.
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  const std::string& folder() const { return folder_; }
  // Returns a copy made under the lock, so a test can read it while further notices arrive.
  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  // Emits, on the service's thread, the click on notice 1 (its default action) or its close.
  void click() { request("ActionInvoked"); }
  void close() { request("NotificationClosed"); }

 private:
  // Only queues the name; the service thread emits it on its next round, which keeps other threads
  // off the connection.
  void request(const char* signal) {
    std::lock_guard<std::mutex> lock(mutex_);
    signals_.push_back(signal);
  }
  // Returning 1 marks the call as handled, 0 leaves it to sd-bus, and a negative errno becomes an
  // error reply.
  static int on_call(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<NotificationBus*>(data);
    const char* interface = "org.freedesktop.Notifications";
    if (sd_bus_message_is_method_call(message, interface, "GetCapabilities")) {
      const char* with_markup[] = {"body", "actions", "body-markup", nullptr};
      const char* plain[] = {"body", "actions", nullptr};
      sd_bus_message* reply = nullptr;
      sd_bus_message_new_method_return(message, &reply);
      sd_bus_message_append_strv(reply, const_cast<char**>(self->markup_ ? with_markup : plain));
      sd_bus_send(nullptr, reply, nullptr);
      sd_bus_message_unref(reply);
      return 1;
    }
    if (sd_bus_message_is_method_call(message, interface, "Notify")) {
      Received got;
      const char* app = nullptr;
      std::uint32_t replaces = 0;
      const char* icon = nullptr;
      const char* title = nullptr;
      const char* body = nullptr;
      char** actions = nullptr;
      if (sd_bus_message_read(message, "susss", &app, &replaces, &icon, &title, &body) < 0 ||
          sd_bus_message_read_strv(message, &actions) < 0) {
        return -EINVAL;
      }
      // The strings read with "susss" belong to the message, so they are copied; the action array
      // is allocated for the caller, who frees each string and then the array.
      got.app = app;
      got.title = title;
      got.body = body;
      for (char** a = actions; a != nullptr && *a != nullptr; ++a) {
        got.actions.push_back(*a);
        std::free(*a);
      }
      std::free(actions);
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->received_.push_back(got);
      }
      // Every notice gets id 1, the id that the emitted signals carry.
      return sd_bus_reply_method_return(message, "u", std::uint32_t{1});
    }
    return 0;
  }
  void serve() {
    while (!stop_) {
      std::vector<std::string> signals;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Takes the whole queue in one step, so emitting happens without the lock.
        signals.swap(signals_);
      }
      for (const std::string& signal : signals) {
        if (signal == "ActionInvoked") {
          sd_bus_emit_signal(bus_, "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "ActionInvoked", "us",
                             std::uint32_t{1}, "default");
        } else {
          sd_bus_emit_signal(bus_, "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "NotificationClosed", "uu",
                             std::uint32_t{1}, std::uint32_t{2});
        }
      }
      const int processed = sd_bus_process(bus_, nullptr);
      if (processed < 0) return;
      // Waits only when nothing was left to process, and at most 20000 µs (20 ms), which bounds
      // the delay before a queued signal or stop_ is noticed.
      if (processed == 0) sd_bus_wait(bus_, 20000);
    }
  }

  bool markup_;
  std::string folder_;
  std::string address_;
  pid_t daemon_ = -1;
  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Received> received_;
  std::vector<std::string> signals_;
};

}  // namespace scanwerk::notify_testing
