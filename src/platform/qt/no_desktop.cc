// Built without the desktop front end: there is never a desktop to use.
#include <cstdio>

#include "platform/frontend.h"

namespace scanwerk {

std::unique_ptr<Frontend> make_desktop_frontend(DesktopOptions options) {
  if (options.forced) {
    std::fprintf(stderr, "Scanwerk: SCANWERK_UI=desktop, aber ohne Desktop-Oberfläche gebaut.\n");
  }
  return nullptr;
}

}  // namespace scanwerk
