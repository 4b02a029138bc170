// The mail's hand-over from a terminal to the desktop's opener.
#pragma once

#include <string>

namespace scanwerk::terminal {

// True when the environment names a desktop (X11 or Wayland) that could take the URL.
bool desktop_reachable();

// Hands `url` to xdg-open (argv, no shell; its output to standard error). False when it could
// not be started or ended with a failure; true when it succeeded or still runs after a while.
bool open_with_desktop(const std::string& url);

}  // namespace scanwerk::terminal
