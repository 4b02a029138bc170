#include "platform/qt/server_geometry.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>

namespace scanwerk {

namespace {

xcb_connection_t* x11_connection() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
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
  result.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(attributes);

  auto* geometry =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
  if (geometry == nullptr) return std::nullopt;
  const xcb_window_t root = geometry->root;
  const QSize client_size(geometry->width, geometry->height);
  std::free(geometry);
  auto* place = xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
  if (place == nullptr) return std::nullopt;
  result.client = QRect(QPoint(place->dst_x, place->dst_y), client_size);
  std::free(place);

  // The frame: the ancestor that is a child of the root window.
  xcb_window_t frame = window;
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
  result.frame = QRect(frame_geometry->x, frame_geometry->y, frame_geometry->width + 2 * border,
                       frame_geometry->height + 2 * border);
  std::free(frame_geometry);
  return result;
}

}  // namespace scanwerk
