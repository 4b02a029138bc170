// The desktop plug-in's entry points; everything else in it stays hidden.
#include "platform/frontend.h"
#include "platform/qt/plugin/desktop_plugin.h"

extern "C" __attribute__((visibility("default"))) const char* scanwerk_desktop_interface_mark() {
  return SCANWERK_DESKTOP_INTERFACE_MARK;
}

extern "C" __attribute__((visibility("default"))) scanwerk::Frontend* scanwerk_desktop_frontend(
    bool forced) {
  return scanwerk::make_desktop_frontend({.forced = forced}).release();
}
