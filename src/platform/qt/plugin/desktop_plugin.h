// The desktop front end as a plug-in: a shared object that the program loads only when the
// desktop is wanted, so that a terminal run maps none of Qt, GL or the sound server's libraries.
// Program and plug-in come from the same build: the plug-in's interface mark (made by the build
// from the interface headers) must equal the program's, or the plug-in is not used.
#pragma once

namespace scanwerk {

// The plug-in's file name, beside the program (the build tree) or in its installed folder.
inline constexpr const char* kDesktopPluginFile = "scanwerk-desktop.so";
// The plug-in's entry points (extern "C"): the mark, and the front end, null when no desktop
// can be reached (an ownerless pointer the program takes over).
inline constexpr const char* kDesktopPluginMarkSymbol = "scanwerk_desktop_interface_mark";
inline constexpr const char* kDesktopPluginEntrySymbol = "scanwerk_desktop_frontend";

class Frontend;
using DesktopPluginMark = const char* (*)();
using DesktopPluginEntry = Frontend* (*)(bool forced);

}  // namespace scanwerk
