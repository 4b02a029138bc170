// The program's window as the X server has it: whether it is shown, where its client area is,
// and the frame the window manager put around it. The toolkit's own idea of the frame lags
// behind the window manager's; these queries ask the server itself.
#pragma once

#include <QRect>
#include <QWindow>
#include <optional>

namespace scanwerk {

struct ServerGeometry {
  bool viewable = false;
  QRect client;  // root coordinates, device pixels
  QRect frame;   // the window the desktop framed it in (the client itself without a frame)
  // A window manager runs (someone redirects the root window's structure requests): it will
  // frame the window, in its own time.
  bool managed = false;
  // The window manager has framed it: it reparented the window, or it set _NET_FRAME_EXTENTS
  // (then `frame` is the client with those extents).
  bool framed = false;
};

// Nothing when the display is no X server or the server does not answer for the window.
std::optional<ServerGeometry> server_geometry(WId window);

}  // namespace scanwerk
