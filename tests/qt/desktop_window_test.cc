// The progress window and the standard window on a real X server: placement read back from the
// server, title, the canvas on screen, events from real key presses, clicks and close requests.
#include "platform/qt/desktop_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QWidget>
#include <chrono>
#include <string>
#include <thread>

#include "platform/qt/clipboard_holder.h"
#include "qt/desktop_fixture.h"
#include "support/eventually.h"

namespace scanwerk::testing {
namespace {

// This test program serves as its own clipboard holder when a front end in it hands the
// clipboard over at its end.
const bool kHolderChecked = [] {
  if (is_clipboard_holder()) std::exit(run_clipboard_holder());
  return true;
}();

// Opens the progress window as the start-up does: at the desktop's size, title, client size,
// then into the lower right corner by its real outer rectangle. Under a window manager
// (`managed_in`) the frame comes in the manager's own time, late on a loaded machine: the
// rectangle is read once the window sits in its frame.
Rect open_progress_window(WindowService& window, DeskService& desk, const std::string& title,
                          const XSession* managed_in = nullptr) {
  const Size screen = desk.desktop_size();
  window.open_window(screen.width, screen.height, 400, 156);
  window.set_title(title);
  window.set_client_size(400, 156);
  if (managed_in != nullptr) {
    const std::string id = managed_in->wait_for_window("^" + title + "$");
    EXPECT_TRUE(eventually([&] { return !managed_in->geometry(id).parent.empty(); },
                           std::chrono::seconds(20)))
        << "the window manager did not frame the window";
  }
  const Rect outer = window.outer_rect();
  window.move_window(outer.left - outer.width - 2, outer.top - outer.height - 2);
  return outer;
}

class PlacementTest : public DesktopTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool wants_window_manager() const override { return GetParam(); }
};

TEST_P(PlacementTest, ProgressWindowSitsInTheLowerRightCornerByItsRealFrame) {
  run_program([&] {
    const Size screen = desk().desktop_size();
    EXPECT_EQ(screen, (Size{1920, 1080}));
    const Rect opened = open_progress_window(window(), desk(), "Leses oder lasses: /daten/",
                                             GetParam() ? &session() : nullptr);
    if (!GetParam()) {
      EXPECT_EQ(opened.left, 1920);
      EXPECT_EQ(opened.top, 1080);
    }

    const std::string id = session().wait_for_window("^Leses oder lasses: /daten/$");
    ASSERT_FALSE(id.empty());
    const WindowGeometry client = session().geometry(id);
    EXPECT_EQ(client.width, 400);
    EXPECT_EQ(client.height, 156);
    // The window manager moves the frame in its own time too: the checks below read it once it
    // has arrived where the program put it (or the wait is over).
    WindowGeometry frame;
    eventually(
        [&] {
          frame = session().frame_geometry(id);
          return frame.x == opened.left - frame.width - 2 &&
                 frame.y == opened.top - frame.height - 2;
        },
        std::chrono::seconds(20));
    // The outer rectangle the program read is the frame the server has.
    EXPECT_EQ(opened.width, frame.width);
    EXPECT_EQ(opened.height, frame.height);
    if (GetParam()) {
      EXPECT_GT(frame.height, client.height) << "twm puts a title bar above the client";
    } else {
      EXPECT_EQ(frame.x, 1920 - 400 - 2);
      EXPECT_EQ(frame.y, 1080 - 156 - 2);
    }
    // Placed by the frame the server had after opening (twm frames the window around the
    // place asked for, a little up and to the left of it).
    EXPECT_EQ(frame.x, opened.left - frame.width - 2);
    EXPECT_EQ(frame.y, opened.top - frame.height - 2);
    EXPECT_EQ(window().outer_rect(), (Rect{frame.x, frame.y, frame.width, frame.height}));

    // Fixed size, no maximize box, the program icon.
    const std::string hints = session().x({"xprop", "-id", id, "WM_NORMAL_HINTS"}).out;
    EXPECT_NE(hints.find("minimum size: 400 by 156"), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: 400 by 156"), std::string::npos) << hints;
    const std::string icon = session().x({"xprop", "-id", id, "-notype", "_NET_WM_ICON"}).out;
    EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos) << icon.substr(0, 200);
    window().close_window();
    EXPECT_FALSE(window().window_open());
    EXPECT_TRUE(eventually([&] { return !session().window_shown("^Leses oder lasses"); }));
  });
}

INSTANTIATE_TEST_SUITE_P(Desktop, PlacementTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "UnderTwm" : "WithoutWindowManager";
                         });

using WindowTest = DesktopTest;

TEST_F(WindowTest, TitleIsCutAt127CharactersAndShownLiterally) {
  struct Row {
    const char* what;
    std::string title;
    std::string shown;
  };
  std::string umlauts;
  for (int i = 0; i < 130; ++i) umlauts += "ä";
  std::string expected_umlauts;
  for (int i = 0; i < 127; ++i) expected_umlauts += "ä";
  const Row rows[] = {
      {"short", "Leses oder lasses: /tmp/x/", "Leses oder lasses: /tmp/x/"},
      {"130 two-byte characters", umlauts, expected_umlauts},
      {"exactly 127", std::string(127, 'a'), std::string(127, 'a')},
      // Qt reads "[*]" as a placeholder; the window must show it as it is.
      {"placeholder text", "/daten/[*]/x [*][*]/", "/daten/[*]/x [*][*]/"},
  };
  run_program([&] {
    open_progress_window(window(), desk(), "erst");
    const std::string id = session().wait_for_window("^erst$");
    ASSERT_FALSE(id.empty());
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      window().set_title(row.title);
      EXPECT_TRUE(eventually([&] { return session().window_name(id) == row.shown; }))
          << session().window_name(id);
    }
  });
}

TEST_F(WindowTest, EventsArriveOnePerCallAndACloseRequestKeepsTheWindow) {
  run_program([&] {
    EXPECT_EQ(window().next_event(), WindowEvent::kNone) << "no window, no event";
    open_progress_window(window(), desk(), "Ereignisse");
    const std::string id = session().wait_for_window("^Ereignisse$");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(window().next_event(), WindowEvent::kNone);

    struct Row {
      const char* what;
      std::function<void()> act;
      WindowEvent expected;
    };
    const Row rows[] = {
        {"a key", [&] { session().press_keys(id, {"space"}); }, WindowEvent::kKeyPress},
        {"a letter", [&] { session().press_keys(id, {"q"}); }, WindowEvent::kKeyPress},
        {"a mouse click",
         [&] {
           session().x({"xdotool", "mousemove", "--window", id, "200", "100"});
           session().x({"xdotool", "click", "1"});
         },
         WindowEvent::kOther},
        {"the close box", [&] { ASSERT_TRUE(send_close_request(session().display(), id)); },
         WindowEvent::kCloseRequest},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      row.act();
      WindowEvent seen = WindowEvent::kNone;
      EXPECT_TRUE(eventually([&] {
        const WindowEvent event = window().next_event();
        if (event == WindowEvent::kNone) return false;
        seen = event;
        return true;
      }));
      EXPECT_EQ(seen, row.expected);
      // Whatever else the act produced (key releases, mouse moves) is another kind.
      for (WindowEvent rest = window().next_event(); rest != WindowEvent::kNone;
           rest = window().next_event()) {
        EXPECT_EQ(rest, WindowEvent::kOther);
      }
    }
    EXPECT_TRUE(window().window_open());
    EXPECT_TRUE(session().geometry(id).viewable) << "a close request never closes the window";
  });
}

// Pixels of the progress window as the server shows them, at whole scale factors.
class CanvasOnScreenTest : public DesktopTest, public ::testing::WithParamInterface<int> {
 protected:
  Environment front_end_environment() const override {
    return {{"QT_SCALE_FACTOR", std::to_string(GetParam())}};
  }
};

TEST_P(CanvasOnScreenTest, CanvasIsShownPixelForPixelScaledByWholeFactors) {
  const int scale = GetParam();
  run_program([&] {
    const Size screen = desk().desktop_size();
    EXPECT_EQ(screen, (Size{1920 / scale, 1080 / scale}));
    open_progress_window(window(), desk(), "Bild");
    window().clear(7);
    window().set_colour(kCyan);
    window().rectangle(0, 13, 399, 26);
    window().set_colour(kBlue);
    window().line(10, 100, 390, 140);
    const std::string id = session().wait_for_window("^Bild$");
    ASSERT_FALSE(id.empty());
    const WindowGeometry client = session().geometry(id);
    EXPECT_EQ(client.width, 400 * scale);
    EXPECT_EQ(client.height, 156 * scale);
    EXPECT_EQ(session().frame_geometry(id).x, 1920 - 400 * scale - 2 * scale);

    std::optional<Picture> picture;
    const Picture::Pixel grey{192, 192, 192}, cyan{0, 255, 255};
    EXPECT_TRUE(eventually([&] {
      picture = screenshot(session(), id);
      return picture && picture->at(0, 13 * scale) == cyan;
    })) << "the canvas never reached the screen";
    ASSERT_TRUE(picture);
    for (int dy = 0; dy < scale; ++dy) {
      for (int dx = 0; dx < scale; ++dx) {
        EXPECT_EQ(picture->at(0 + dx, 13 * scale + dy), cyan);
        EXPECT_EQ(picture->at(399 * scale + dx, 26 * scale + dy), cyan);
        EXPECT_EQ(picture->at(200 * scale + dx, 12 * scale + dy), grey);
        EXPECT_EQ(picture->at(200 * scale + dx, 14 * scale + dy), grey);
      }
    }
    // Never blurred: every pixel on screen is one of the three colours drawn.
    for (int y = 0; y < picture->height; ++y) {
      for (int x = 0; x < picture->width; ++x) {
        const auto p = picture->at(x, y);
        ASSERT_TRUE(p == grey || p == cyan || p == (Picture::Pixel{0, 0, 255}))
            << "blended pixel at " << x << "," << y;
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Desktop, CanvasOnScreenTest, ::testing::Values(1, 2),
                         [](const auto& info) { return "Scale" + std::to_string(info.param); });

TEST_F(WindowTest, PrintingWithoutAWindowOpensTheStandardWindowWithTheLastTitle) {
  run_program([&] {
    open_progress_window(window(), desk(), "Leses oder lasses: /leer/");
    window().close_window();
    window().print_text("1 Fehler: /leer/\r\n");
    EXPECT_TRUE(window().window_open());
    const std::string id = session().wait_for_window("^Leses oder lasses: /leer/$");
    ASSERT_FALSE(id.empty());
    // Resizable, so no maximum size; both scroll bars; white.
    const std::string hints = session().x({"xprop", "-id", id, "WM_NORMAL_HINTS"}).out;
    EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
    auto* qt_window = dynamic_cast<DesktopWindow*>(&window());
    ASSERT_NE(qt_window, nullptr);
    const bool scroll_bars = qt_window->gui().call([&] {
      const QWidget* top = qt_window->owner_widget();
      const auto* scroll = top != nullptr ? top->findChild<QScrollArea*>() : nullptr;
      return scroll != nullptr && scroll->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn &&
             scroll->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
    });
    EXPECT_TRUE(scroll_bars);
    std::optional<Picture> picture;
    EXPECT_TRUE(eventually([&] {
      picture = screenshot(session(), id);
      return picture && picture->at(picture->width / 2, picture->height / 2 - 40) ==
                            (Picture::Pixel{255, 255, 255});
    }));
    window().close_window();
    EXPECT_FALSE(window().window_open());
  });
}

}  // namespace
}  // namespace scanwerk::testing
