// Real X sessions for the desktop tests: an Xvfb server of the test's own (on a free display
// number that the server picks itself), optionally a small window manager, child processes with
// their output captured, and the X tools that read windows back (xdotool, xwininfo, xprop,
// import, xclip).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace scanwerk::testing {

// A child process: its own process group, standard input from /dev/null, standard output and
// error into files of its own (so nothing it leaves running can hold a pipe of ours open). Given
// the slave side of a pseudo-terminal, standard input is that terminal instead, in a session of
// the child's own.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const Environment& changes = {},
        const std::string& working_folder = "", int terminal = -1) {
    static int counter = 0;
    const std::string stem = std::filesystem::temp_directory_path().string() + "/scanwerk-qt-" +
                             std::to_string(::getpid()) + "-" + std::to_string(++counter);
    out_path_ = stem + ".out";
    err_path_ = stem + ".err";
    const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Spawn how;
    how.argv = argv;
    how.environment = environment_with(changes);
    how.folder = working_folder;
    how.out = out;
    how.err = err;
    how.own_process_group = true;
    how.terminal = terminal;
    if (out >= 0 && err >= 0) pid_ = spawn(how);
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
  }
  ~Child() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(out_path_);
    std::filesystem::remove(err_path_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !status_; }

  // The exit status once the child has ended within `limit` (128 + signal when killed), else
  // nothing; the child is then left running.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    if (!status_ && pid_ > 0) status_ = wait_exit(pid_, limit);
    return status_;
  }
  void stop() {
    if (running()) {
      ::kill(pid_, SIGTERM);
      if (!wait(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(5));
      }
    }
  }
  std::string out() const { return read_file(out_path_); }
  std::string err() const { return read_file(err_path_); }

  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string out_path_, err_path_;
};

struct Outcome {
  int status = -1;  // -1: still running at the limit (then killed)
  std::string out, err;
};

inline Outcome run(const std::vector<std::string>& argv, const Environment& changes = {},
                   std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  Child child(argv, changes);
  Outcome outcome;
  if (auto status = child.wait(limit)) outcome.status = *status;
  outcome.out = child.out();
  outcome.err = child.err();
  return outcome;
}

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
  std::string parent;
};

// An Xvfb of the test's own; the window manager twm on it when asked and installed.
class XSession {
 public:
  explicit XSession(int width = 1920, int height = 1080) {
    if (!have_program("Xvfb")) {
      why_ = "Xvfb is not installed";
      return;
    }
    int ready[2];
    if (::pipe(ready) != 0) {
      why_ = "no pipe";
      return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // Only the writing end goes to the server (open over exec), where -displayfd names it.
    ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    Spawn how;
    how.argv = {"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", screen, "-nolisten",
                "tcp",  "-noreset"};
    how.own_process_group = true;
    // The server ends with the test, also when the test is killed.
    how.parent_death_signal = SIGTERM;
    server_pid_ = spawn(how);
    ::close(ready[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd in{ready[0], POLLIN, 0};
    while (::poll(&in, 1, 20000) > 0) {
      char c = 0;
      if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(ready[0]);
    if (number.empty()) {
      why_ = "Xvfb did not start";
      return;
    }
    display_ = ":" + number;
  }
  ~XSession() {
    wm_.reset();
    if (server_pid_ > 0) {
      ::kill(server_pid_, SIGTERM);
      ::waitpid(server_pid_, nullptr, 0);
    }
  }
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // Ends the X server now, as a display that goes away under a running program.
  void stop_server() {
    if (server_pid_ > 0) {
      ::kill(server_pid_, SIGKILL);
      ::waitpid(server_pid_, nullptr, 0);
      server_pid_ = -1;
    }
  }

  bool ok() const { return !display_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& display() const { return display_; }

  // Starts twm (a reparenting window manager with title bars and borders); false when it is
  // not installed or does not come up.
  bool start_window_manager() {
    if (!have_program("twm")) return false;
    config_ = std::filesystem::temp_directory_path().string() + "/scanwerk-twmrc-" +
              std::to_string(::getpid());
    std::ofstream(config_) << "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\n"
                              "IconFont \"fixed\"\nIconManagerFont \"fixed\"\nNoGrabServer\n"
                              "RandomPlacement\n";
    wm_ =
        std::make_unique<Child>(std::vector<std::string>{"twm", "-f", config_},
                                Environment{{"DISPLAY", display_}, {"LANG", "C"}, {"LC_ALL", "C"}});
    // twm sets _MIT_PRIORITY_COLORS on the root window once it manages the screen. Nothing
    // announces that as an event to an outside client, so look every few milliseconds.
    for (int i = 0; i < 1000; ++i) {
      if (!wm_->running()) return false;
      const Outcome props = x({"xprop", "-root", "_MIT_PRIORITY_COLORS"});
      if (props.out.find("not found") == std::string::npos && props.status == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  Environment environment(Environment more = {}) const {
    more["DISPLAY"] = display_;
    more.emplace("WAYLAND_DISPLAY", kUnset);
    more.emplace("QT_QPA_PLATFORM", kUnset);
    // No session bus: without an address libdbus would start one, forking a helper from the
    // Qt program's D-Bus thread, and a fork in a program of many threads (the sanitizers' ones
    // above all) can leave that helper waiting forever for a lock another thread held. A path
    // that names nothing fails at once.
    more.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/scanwerk-tests-no-bus");
    return more;
  }

  // Runs an X tool on this display.
  Outcome x(const std::vector<std::string>& argv,
            std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    return run(argv, environment(), limit);
  }

  // The first visible window whose name matches `pattern` (a regular expression), waiting
  // until one appears.
  std::string wait_for_window(const std::string& pattern,
                              std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    const Outcome found =
        x({"xdotool", "search", "--sync", "--onlyvisible", "--name", pattern}, limit);
    std::istringstream lines(found.out);
    std::string id;
    std::getline(lines, id);
    return id;
  }

  // Whether a window of that name is mapped now.
  bool window_shown(const std::string& pattern) const {
    return !x({"xdotool", "search", "--onlyvisible", "--name", pattern}).out.empty();
  }

  WindowGeometry geometry(const std::string& id) const {
    WindowGeometry g;
    const Outcome info = x({"xwininfo", "-id", id, "-tree"});
    std::istringstream lines(info.out);
    std::string line;
    auto number_after = [](const std::string& text, const std::string& key) {
      return std::atoi(text.substr(text.find(key) + key.size()).c_str());
    };
    while (std::getline(lines, line)) {
      if (line.find("Parent window id:") != std::string::npos) {
        std::istringstream words(line.substr(line.find(':') + 1));
        words >> g.parent;
        if (line.find("(the root window)") != std::string::npos) g.parent.clear();
      }
    }
    const Outcome plain = x({"xwininfo", "-id", id});
    std::istringstream plain_lines(plain.out);
    int border = 0;
    while (std::getline(plain_lines, line)) {
      if (line.find("Absolute upper-left X:") != std::string::npos) g.x = number_after(line, "X:");
      if (line.find("Absolute upper-left Y:") != std::string::npos) g.y = number_after(line, "Y:");
      if (line.find("  Width:") != std::string::npos) g.width = number_after(line, "Width:");
      if (line.find("  Height:") != std::string::npos) g.height = number_after(line, "Height:");
      if (line.find("Border width:") != std::string::npos) border = number_after(line, "width:");
      if (line.find("Map State: IsViewable") != std::string::npos) g.viewable = true;
    }
    // The outer rectangle, border included (xwininfo's upper-left corner is the border's).
    g.width += 2 * border;
    g.height += 2 * border;
    return g;
  }

  // The outer rectangle of the window's frame: its top-level ancestor below the root.
  WindowGeometry frame_geometry(const std::string& id) const {
    std::string frame = id;
    for (WindowGeometry g = geometry(frame); !g.parent.empty(); g = geometry(frame)) {
      frame = g.parent;
    }
    return geometry(frame);
  }

  std::string window_name(const std::string& id) const {
    std::string name = x({"xdotool", "getwindowname", id}).out;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }

  // Gives the window the keyboard focus and types keys into it (XTEST: real key presses).
  void press_keys(const std::string& id, const std::vector<std::string>& keys) const {
    x({"xdotool", "windowfocus", "--sync", id});
    std::vector<std::string> argv = {"xdotool", "key", "--clearmodifiers"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    x(argv);
  }

  std::string clipboard() const {
    return x({"xclip", "-o", "-selection", "clipboard"}, std::chrono::seconds(10)).out;
  }

 private:
  pid_t server_pid_ = -1;
  std::string display_;
  std::string why_;
  std::string config_;
  std::unique_ptr<Child> wm_;
};

// A picture of a window as the X server shows it (xwd through ImageMagick), pixel by pixel.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  struct Pixel {
    int r, g, b;
    friend bool operator==(const Pixel&, const Pixel&) = default;
  };
  Pixel at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return Pixel{rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Takes the picture; when `png_path` is given, also keeps it there as PNG.
inline std::optional<Picture> screenshot(const XSession& session, const std::string& id,
                                         const std::string& png_path = "") {
  const std::string ppm = std::filesystem::temp_directory_path().string() + "/scanwerk-shot-" +
                          std::to_string(::getpid()) + ".ppm";
  if (session.x({"import", "-window", id, "-depth", "8", "ppm:" + ppm}).status != 0) {
    return std::nullopt;
  }
  const std::string data = Child::read_file(ppm);
  if (!png_path.empty()) session.x({"convert", "ppm:" + ppm, "png:" + png_path});
  std::filesystem::remove(ppm);
  std::istringstream in(data);
  std::string magic;
  int max = 0;
  Picture picture;
  in >> magic >> picture.width >> picture.height >> max;
  in.get();
  if (magic != "P6" || max != 255 || picture.width <= 0) return std::nullopt;
  picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
  in.read(reinterpret_cast<char*>(picture.rgb.data()),
          static_cast<std::streamsize>(picture.rgb.size()));
  if (!in) return std::nullopt;
  return picture;
}

}  // namespace scanwerk::testing

#include <xcb/xcb.h>

namespace scanwerk::testing {

// What a window manager sends when the user clicks the close box: WM_DELETE_WINDOW in a
// WM_PROTOCOLS client message.
inline bool send_close_request(const std::string& display, const std::string& window_id) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
    if (connection != nullptr) xcb_disconnect(connection);
    return false;
  }
  auto atom = [&](const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  };
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(std::stoul(window_id, nullptr, 0));
  message.type = atom("WM_PROTOCOLS");
  message.data.data32[0] = atom("WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&message));
  // A checked request after it: its answer shows that the message went through.
  xcb_generic_error_t* error = xcb_request_check(connection, xcb_no_operation_checked(connection));
  const bool ok = error == nullptr;
  std::free(error);
  xcb_disconnect(connection);
  return ok;
}

}  // namespace scanwerk::testing
