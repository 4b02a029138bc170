// Whether a desktop can be reached: found out without ending the program, for every way of
// not being there; and the front end is made only when it is there.
#include "platform/qt/display_check.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/frontend.h"
#include "qt/desktop_fixture.h"
#include "support/temp_tree.h"

namespace scanwerk::testing {
namespace {

// A listening Unix socket that no compositor answers on.
class ListeningSocket {
 public:
  // listen() without any accept(): the kernel completes a connect() into the backlog, so a client
  // gets a connection and then silence. The zeroed address plus the copy limit of one byte less
  // than the field keeps the path null-terminated.
  explicit ListeningSocket(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
  }
  // close() does not remove the socket's name from the file system, only the listener behind it.
  ~ListeningSocket() { ::close(fd_); }

 private:
  int fd_ = -1;
};

bool wayland_plugin_installed() {
  return check_display().reason.find("\"wayland\" ist nicht installiert") == std::string::npos;
}

TEST(DisplayCheckTest, NoDisplayIsReportedWithoutEndingTheProgram) {
  // The folder, the socket in it and the X server live to the end of the test, because the rows
  // refer to them until the loop is done.
  TempTree runtime;
  const std::string socket_path = runtime.path("wayland-test");
  ListeningSocket socket(socket_path);
  XSession session;

  struct Row {
    const char* what;
    Environment environment;
    bool reachable;
    std::string platform;
    // Only a part of the reason is compared. The empty string is found at position 0 of every
    // text, so rows that give "" ask nothing of the reason.
    std::string reason_part;
  };
  // A vector, not an array: the rows that depend on what this machine has installed are appended
  // below.
  std::vector<Row> rows = {
      {"nothing set", {}, false, "", "DISPLAY ist nicht gesetzt"},
      {"X display without a server", {{"DISPLAY", ":473"}}, false, "", "DISPLAY=:473"},
      {"Wayland socket missing",
       {{"WAYLAND_DISPLAY", "wayland-nicht-da"}, {"XDG_RUNTIME_DIR", runtime.root()}},
       false,
       "",
       "DISPLAY ist nicht gesetzt"},
      {"a platform that is not installed",
       {{"QT_QPA_PLATFORM", "gibtsnicht"}},
       false,
       "",
       "\"gibtsnicht\" ist nicht installiert"},
      // Needs no display at all.
      {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, true, "offscreen", ""},
      {"first of a list that can be had",
       {{"QT_QPA_PLATFORM", "gibtsnicht;offscreen"}},
       true,
       "offscreen",
       ""},
  };
  if (!wayland_plugin_installed()) {
    rows.push_back({"Wayland socket there, Wayland plugin missing",
                    {{"WAYLAND_DISPLAY", socket_path}},
                    false,
                    "",
                    "\"wayland\" ist nicht installiert"});
  }
  // Without a running Xvfb this row is left out and the other rows are still checked.
  if (session.ok()) {
    rows.push_back({"X server there", {{"DISPLAY", session.display()}}, true, "xcb", ""});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScopedEnvironment environment;
    // The desktop the tests are started from may have set these variables. They are cleared before
    // the row's own values go in, so "nothing set" means just that.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SCANWERK_UI"}) {
      environment.set(name, kUnset);
    }
    for (const auto& [name, value] : row.environment) environment.set(name, value);
    const DisplayCheck check = check_display();
    EXPECT_EQ(check.reachable, row.reachable);
    EXPECT_EQ(check.platform, row.platform);
    EXPECT_NE(check.reason.find(row.reason_part), std::string::npos) << check.reason;
    // The front end is asked for only where the display is out of reach, so no row opens a real
    // one.
    if (!row.reachable) {
      EXPECT_EQ(make_desktop_frontend({}), nullptr);
    }
  }
}

}  // namespace
}  // namespace scanwerk::testing
