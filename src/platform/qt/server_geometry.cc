/*
 * Reads a window's state from the X server through Qt's own connection, waiting for each reply
 * before sending the next request. The window's geometry reply also names the root window, which
 * the later steps need to detect a window manager, to place the client area and to recognise the
 * frame. A missing reply about the window or its ancestors ends the query with no result, while
 * one about the root's attributes or the frame extents merely leaves the defaults. Replies are
 * allocated by xcb, so each is freed once its values are copied out.
 */
#include "platform/qt/server_geometry.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QMargins>
#include <cstdint>
#include <cstdlib>

namespace scanwerk {

namespace {

// Null when Qt runs on a platform other than X11. The connection stays Qt's and must not be closed
// here.
xcb_connection_t* x11_connection() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t frame_extents_atom(xcb_connection_t* connection) {
  static const char kName[] = "_NET_FRAME_EXTENTS";
  // The 1 asks for an existing atom only: if no client has ever created the name, no window can
  // carry the property. The length leaves out the terminating null.
  auto* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, sizeof kName - 1, kName), nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// _NET_FRAME_EXTENTS (left, right, top, bottom), when the window manager has set it.
std::optional<QMargins> read_frame_extents(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_atom_t atom = frame_extents_atom(connection);
  if (atom == XCB_ATOM_NONE) return std::nullopt;
  auto* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
  if (reply == nullptr) return std::nullopt;
  std::optional<QMargins> extents;
  // A property that is not set still gets a reply, but with format 0. Four 32-bit values make the
  // 16 bytes expected here.
  if (reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
    const auto* value = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    // QMargins takes left, top, right, bottom, hence the index order 0, 2, 1, 3: the property 1,
    // 1, 24, 1 becomes a top margin of 24 and 1 elsewhere.
    extents = QMargins(static_cast<int>(value[0]), static_cast<int>(value[2]),
                       static_cast<int>(value[1]), static_cast<int>(value[3]));
  }
  std::free(reply);
  return extents;
}

}  // namespace

std::optional<ServerGeometry> server_geometry(WId id) {
  const auto window = static_cast<xcb_window_t>(id);
  xcb_connection_t* connection = x11_connection();
  if (connection == nullptr || window == 0) return std::nullopt;
  ServerGeometry result;

  auto* attributes = xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, window), nullptr);
  if (attributes == nullptr) return std::nullopt;
  // Viewable means that the window and all its ancestors are mapped, so a mapped window inside an
  // unmapped frame does not count.
  result.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(attributes);

  auto* geometry =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
  if (geometry == nullptr) return std::nullopt;
  const xcb_window_t root = geometry->root;
  // Only the size is taken, since the position in this reply is relative to the parent, which may
  // be a frame.
  const QSize client_size(geometry->width, geometry->height);
  std::free(geometry);
  if (auto* root_attributes = xcb_get_window_attributes_reply(
          connection, xcb_get_window_attributes(connection, root), nullptr)) {
    // The mask combines the selections of all clients, and X lets just one client at a time select
    // this redirect.
    result.managed = (root_attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
    std::free(root_attributes);
  }
  auto* place = xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
  if (place == nullptr) return std::nullopt;
  result.client = QRect(QPoint(place->dst_x, place->dst_y), client_size);
  std::free(place);

  // The frame: the ancestor that is a child of the root window.
  xcb_window_t frame = window;
  // Climbs one parent at a time, as a window manager may nest several windows. With client, inner
  // window, outer window and root, it stops at the outer one; without reparenting it stops at once
  // with the client itself.
  for (;;) {
    auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, frame), nullptr);
    if (tree == nullptr) return std::nullopt;
    const xcb_window_t parent = tree->parent;
    std::free(tree);
    if (parent == root || parent == XCB_WINDOW_NONE) break;
    frame = parent;
  }
  auto* frame_geometry =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, frame), nullptr);
  if (frame_geometry == nullptr) return std::nullopt;
  const int border = frame_geometry->border_width;
  // X reports width and height without the border but the position with it, so a width of 800 with
  // a border of 2 gives 804.
  result.frame = QRect(frame_geometry->x, frame_geometry->y, frame_geometry->width + 2 * border,
                       frame_geometry->height + 2 * border);
  std::free(frame_geometry);
  result.framed = frame != window;
  if (!result.framed) {
    // A window manager that draws no frame window of its own still says how wide its frame is.
    if (const std::optional<QMargins> extents = read_frame_extents(connection, window)) {
      result.framed = true;
      // A 640x480 client at (100, 100) with margins of 24 at the top and 1 elsewhere gives a
      // 642x505 frame at (99, 76).
      result.frame = result.client.marginsAdded(*extents);
    }
  }
  return result;
}

}  // namespace scanwerk
