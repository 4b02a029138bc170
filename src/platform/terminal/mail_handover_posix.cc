#include <unistd.h>

#include <cstdlib>

#include "platform/terminal/mail_handover.h"
#include "platform/url_opener.h"

namespace scanwerk::terminal {

bool desktop_reachable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

bool open_with_desktop(const std::string& url) {
  // The report owns standard output: whatever the helper says goes to standard error.
  return open_with_xdg_open(url, STDERR_FILENO);
}

}  // namespace scanwerk::terminal
