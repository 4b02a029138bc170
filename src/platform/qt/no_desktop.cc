// Built without the desktop front end: there is never a desktop to use.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/frontend.h"

namespace scanwerk {

std::unique_ptr<Frontend> make_desktop_frontend(int&, char**) {
  const char* ui = std::getenv("SCANWERK_UI");
  if (ui != nullptr && std::strcmp(ui, "desktop") == 0) {
    std::fprintf(stderr, "Scanwerk: SCANWERK_UI=desktop, aber ohne Desktop-Oberfläche gebaut.\n");
  }
  return nullptr;
}

}  // namespace scanwerk
