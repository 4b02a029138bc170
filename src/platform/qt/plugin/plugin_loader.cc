// The program's side of the desktop plug-in: found beside the program's own file (a build tree)
// or in its installed folder relative to it, so that a moved installation still finds its own.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/frontend.h"
#include "platform/qt/plugin/desktop_plugin.h"

namespace scanwerk {

namespace {

// The folder of the running program's file; empty when the system does not say.
std::string program_folder() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  const std::string whole(path, static_cast<std::size_t>(length));
  const std::size_t slash = whole.rfind('/');
  return slash == std::string::npos ? "" : whole.substr(0, slash);
}

bool is_holder() {
  const char* value = std::getenv("SCANWERK_CLIPBOARD_HOLDER");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

std::unique_ptr<Frontend> make_desktop_frontend(DesktopOptions options) {
  std::string why = "Desktop-Modul " + std::string(kDesktopPluginFile) + " nicht gefunden";
  const std::string folder = program_folder();
  for (const char* place : {"", "/" SCANWERK_DESKTOP_PLUGIN_FROM_PROGRAM}) {
    if (folder.empty()) break;
    const std::string path = folder + place + "/" + kDesktopPluginFile;
    if (::access(path.c_str(), F_OK) != 0) continue;
    // Never closed: the front end's code runs until the program ends.
    void* plugin = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
      const char* error = ::dlerror();
      why = error != nullptr ? error : path;
      break;
    }
    auto mark = reinterpret_cast<DesktopPluginMark>(::dlsym(plugin, kDesktopPluginMarkSymbol));
    auto entry = reinterpret_cast<DesktopPluginEntry>(::dlsym(plugin, kDesktopPluginEntrySymbol));
    if (mark == nullptr || entry == nullptr ||
        std::strcmp(mark(), SCANWERK_DESKTOP_INTERFACE_MARK) != 0) {
      why = path + " gehört zu einer anderen Scanwerk-Version";
      break;
    }
    return std::unique_ptr<Frontend>(entry(options.forced));
  }
  // A clipboard holder without its plug-in has nothing to hold the text with.
  if (is_holder()) std::exit(1);
  if (options.forced) {
    std::fprintf(stderr, "Scanwerk: SCANWERK_UI=desktop, aber %s.\n", why.c_str());
  }
  return nullptr;
}

}  // namespace scanwerk
