// Whether a desktop can be reached, found out without Qt's platform plugins, which end the
// program when they cannot connect to their display.
#pragma once

#include <string>

namespace scanwerk {

struct DisplayCheck {
  bool reachable = false;
  std::string platform;  // the Qt platform plugin to load: "xcb", "wayland", ...
  std::string reason;    // why none can be reached, for a message
};

// Tries the platforms in Qt's order: QT_QPA_PLATFORM when set (a list separated by ";"), else
// Wayland when WAYLAND_DISPLAY is set, then X11. X11 counts when DISPLAY accepts a connection,
// Wayland when its socket does; both need their plugin. Other plugins (offscreen, vnc ...) need
// no display and count when they are installed.
DisplayCheck check_display();

}  // namespace scanwerk
