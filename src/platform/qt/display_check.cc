/*
 * Works out which Qt platform can start here by testing candidates in order and stopping at the
 * first that passes. A candidate passes when its plugin file is found and, for X11 and Wayland,
 * when a trial connection to the display server succeeds; that connection is closed again at once.
 * Each failed candidate leaves one reason, and these are joined into the result when none passes.
 * Nothing is kept between calls, so each check reads the environment and the plugin folders
 * afresh.
 */
#include "platform/qt/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace scanwerk {

namespace {

// An unset variable and an empty one both come back as "", so callers need only test for empty.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The folders Qt searches for platform plugins.
QStringList platform_plugin_folders() {
  QStringList folders;
  const QString own = QString::fromLocal8Bit(environment("QT_QPA_PLATFORM_PLUGIN_PATH"));
  if (!own.isEmpty()) folders << own;
  for (const QString& path :
       QString::fromLocal8Bit(environment("QT_PLUGIN_PATH")).split(u':', Qt::SkipEmptyParts)) {
    // Entries of this variable are plugin roots, so the platforms subfolder is added; the variable
    // read before it names the platform folder itself and is taken unchanged.
    folders << path + QStringLiteral("/platforms");
  }
  folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
  return folders;
}

// True when a plugin "libq<name>.so" or "libq<name>-<variant>.so" is installed.
bool plugin_installed(const std::string& name) {
  const QString stem = QStringLiteral("libq") + QString::fromStdString(name);
  for (const QString& folder : platform_plugin_folders()) {
    const QStringList files = QDir(folder).entryList({stem + QStringLiteral("*.so")}, QDir::Files);
    for (const QString& file : files) {
      // The pattern guarantees at least ".so" after the stem, so this index exists. For "wayland",
      // libqwayland.so and libqwayland-egl.so match, while a longer name such as libqwaylandfoo.so
      // does not.
      const QChar after = file.at(stem.size());
      if (after == u'.' || after == u'-') return true;
    }
  }
  return false;
}

bool x11_reachable(std::string& reason) {
  if (environment("DISPLAY").empty()) {
    reason = "DISPLAY ist nicht gesetzt";
    return false;
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool ok = connection != nullptr && xcb_connection_has_error(connection) == 0;
  // xcb_connect reports failure through an error state on the object it returns, which must be
  // released even then.
  if (connection != nullptr) xcb_disconnect(connection);
  if (!ok) reason = "keine Verbindung zum X-Server DISPLAY=" + environment("DISPLAY");
  return ok;
}

bool wayland_reachable(std::string& reason) {
  std::string socket_path = environment("WAYLAND_DISPLAY");
  if (socket_path.empty()) {
    reason = "WAYLAND_DISPLAY ist nicht gesetzt";
    return false;
  }
  // An absolute path is used as it is. A bare name such as "wayland-0" is looked up in the runtime
  // folder, say /run/user/1000/wayland-0.
  if (socket_path.front() != '/') {
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) {
      reason = "XDG_RUNTIME_DIR ist nicht gesetzt";
      return false;
    }
    socket_path = runtime + "/" + socket_path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A length equal to the array is refused too, because the copy below includes the terminating
  // null.
  if (socket_path.size() >= sizeof address.sun_path) {
    reason = "Wayland-Socket-Pfad zu lang";
    return false;
  }
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    reason = "kein Socket";
    return false;
  }
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  if (!ok) reason = "keine Verbindung zum Wayland-Socket " + socket_path;
  return ok;
}

}  // namespace

DisplayCheck check_display() {
  std::vector<std::string> candidates;
  const std::string chosen = environment("QT_QPA_PLATFORM");
  // When the variable is set, its entries alone are tried, with no fallback to the defaults.
  if (!chosen.empty()) {
    for (const QString& entry : QString::fromStdString(chosen).split(u';', Qt::SkipEmptyParts)) {
      // "xcb:option=value" names the plugin before the colon.
      candidates.push_back(entry.section(u':', 0, 0).trimmed().toStdString());
    }
  } else {
    if (!environment("WAYLAND_DISPLAY").empty()) candidates.push_back("wayland");
    candidates.push_back("xcb");
  }

  DisplayCheck check;
  std::vector<std::string> reasons;
  for (const std::string& platform : candidates) {
    std::string reason;
    bool ok = false;
    if (!plugin_installed(platform)) {
      reason = "Qt-Plattform \"" + platform + "\" ist nicht installiert";
    } else if (platform == "xcb") {
      ok = x11_reachable(reason);
    } else if (platform.rfind("wayland", 0) == 0) {
      // A prefix test, so that variants such as "wayland-egl" also have their socket checked.
      ok = wayland_reachable(reason);
    } else {
      ok = true;
    }
    if (ok) {
      check.reachable = true;
      check.platform = platform;
      return check;
    }
    reasons.push_back(reason);
  }
  for (const std::string& reason : reasons) {
    if (!check.reason.empty()) check.reason += "; ";
    check.reason += reason;
  }
  return check;
}

}  // namespace scanwerk
