// The window front end on a real X server under Wine: the progress window's frame, client size
// and place as the system reports them, its pixels against the canvas, events from real key
// presses and from the close box, message boxes answered by keys, the clipboard, and the
// standard window.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "platform/win32/desk_text.h"
#include "windows/gui_fixture.h"

namespace scanwerk::testing {
namespace {

// What los does to open the progress window: at the desktop's corner, titled, sized by its
// client area, then moved by its outer rectangle 2 pixels inside the corner.
void open_progress_window(win32::Win32Window& window, DeskService& desk, const std::string& title) {
  const Size corner = desk.desktop_size();
  window.open_window(corner.width, corner.height, 400, 156);
  window.set_title(title);
  window.set_client_size(400, 156);
  const Rect outer = window.outer_rect();
  window.move_window(outer.left - outer.width - 2, outer.top - outer.height - 2);
  window.clear_white();
  window.select_font();
}

std::wstring window_text(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

TEST(ProgressWindow, FrameClientSizeAndPlaceAsTheSystemReportsThem) {
  with_window_frontend([](win32::Win32Window& window, DeskService& desk) {
    open_progress_window(window, desk, "Leses oder lasses: Z:\\daten\\");
    const HWND handle = window.handle();
    ASSERT_NE(handle, nullptr);
    const int scale = window.scale();
    // On a screen of 192 dpi every canvas pixel is 2 x 2 device pixels.
    if (test_dpi() == 192) {
      EXPECT_EQ(scale, 2);
    } else if (test_dpi() == 0) {
      EXPECT_EQ(scale, 1);
    }

    const auto style = static_cast<DWORD>(GetWindowLongPtrW(handle, GWL_STYLE));
    EXPECT_TRUE(style & WS_VISIBLE);
    EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME) << "no sizing border";
    EXPECT_FALSE(style & (WS_HSCROLL | WS_VSCROLL));

    RECT client{};
    GetClientRect(handle, &client);
    EXPECT_EQ(client.right - client.left, 400 * scale);
    EXPECT_EQ(client.bottom - client.top, 156 * scale);

    // The outer rectangle ends 2 pixels inside the work area's corner.
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT outer{};
    GetWindowRect(handle, &outer);
    EXPECT_EQ(outer.right, work.right - 2);
    EXPECT_EQ(outer.bottom, work.bottom - 2);
    const Rect reported = window.outer_rect();
    EXPECT_EQ(reported,
              (Rect{outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top}));

    EXPECT_EQ(window_text(handle), L"Leses oder lasses: Z:\\daten\\");
    EXPECT_NE(GetClassLongPtrW(handle, GCLP_HICON), 0) << "the program's icon (resource 1)";
    EXPECT_EQ(GetForegroundWindow(), handle) << "keys go to the window";
  });
}

TEST(ProgressWindow, TitleShowsItsFirst127Characters) {
  with_window_frontend([](win32::Win32Window& window, DeskService& desk) {
    // 200 characters, each two bytes in UTF-8: the cut counts characters, not bytes.
    std::string title;
    for (int i = 0; i < 200; ++i) title += "\xC3\xA4";  // ä
    open_progress_window(window, desk, title);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the title is posted
    EXPECT_TRUE(eventually([&] { return window_text(window.handle()).size() == 127; }));
    EXPECT_EQ(window_text(window.handle()), std::wstring(127, L'\u00E4'));
  });
}

TEST(ProgressWindow, ScreenShowsTheCanvasPixelForPixel) {
  with_window_frontend([](win32::Win32Window& window, DeskService& desk) {
    open_progress_window(window, desk, "Bild");
    // A picture with every kind of drawing: text with umlauts, palette colours, lines, an
    // outline, a filled area and a flood fill.
    window.clear(7);
    window.set_colour(kBlack);
    window.print_text("Z:\\daten\\Übung größer.bin\r\n12.345.678 bytes\r\n");
    window.set_colour(kCyan);
    window.filled_rectangle(0, 39, 399, 51);
    window.set_colour(kRed);
    window.line(0, 155, 399, 60);
    window.set_colour(kBlue);
    window.rectangle(300, 100, 380, 150);
    window.flood_fill(340, 125, kBlue);
    window.set_colour(window.nearest_colour(Rgb{120, 10, 130}));
    for (int x = 0; x < 400; x += 3) window.point(x, 80);
    window.show_now();

    const int scale = window.scale();
    POINT origin{0, 0};
    ClientToScreen(window.handle(), &origin);
    const int width = 400 * scale, height = 156 * scale;
    std::vector<std::uint32_t> expected(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        expected[static_cast<std::size_t>(y) * width + x] =
            packed(window.canvas().pixel(x / scale, y / scale));
      }
    }
    std::vector<std::uint32_t> shown;
    const bool same = eventually([&] {
      shown = screen_pixels(origin.x, origin.y, width, height);
      return shown == expected;
    });
    if (!same) {
      int differing = 0, first = -1;
      for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != expected[i]) {
          ++differing;
          if (first < 0) first = static_cast<int>(i);
        }
      }
      ADD_FAILURE() << differing << " pixels differ; the first at (" << first % width << ", "
                    << first / width << "): shown " << std::hex << shown[first] << ", canvas "
                    << expected[first];
    }
  });
}

TEST(ProgressWindowEvents, KeysCloseBoxAndMouseBecomeTheProgramsEvents) {
  with_window_frontend([](win32::Win32Window& window, DeskService& desk) {
    open_progress_window(window, desk, "Ereignisse");
    EXPECT_EQ(window.next_event(), WindowEvent::kNone) << "nothing pending: no wait";

    // A real key press through the X server, into the window that has the keyboard focus.
    ASSERT_TRUE(x_tool(
        L"/usr/bin/timeout 20 /usr/bin/xdotool search --sync --onlyvisible --name ^Ereignisse$ "
        L"windowfocus --sync key --clearmodifiers space"));
    WindowEvent event = WindowEvent::kNone;
    EXPECT_TRUE(eventually([&] { return (event = window.next_event()) != WindowEvent::kNone; }));
    EXPECT_EQ(event, WindowEvent::kKeyPress);
    while (window.next_event() != WindowEvent::kNone) {
    }

    // The close box asks the window to close (what a click on it sends); the window stays.
    PostMessageW(window.handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(eventually([&] { return (event = window.next_event()) != WindowEvent::kNone; }));
    EXPECT_EQ(event, WindowEvent::kCloseRequest);
    EXPECT_TRUE(IsWindow(window.handle()));
    EXPECT_TRUE(IsWindowVisible(window.handle()));

    PostMessageW(window.handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    EXPECT_TRUE(eventually([&] { return (event = window.next_event()) != WindowEvent::kNone; }));
    EXPECT_EQ(event, WindowEvent::kOther);
  });
}

TEST(MessageBox, AnsweredByKeysOwnedByTheOpenWindow) {
  struct Row {
    const char* what;
    int flags;
    const wchar_t* key;
    int answer;
    std::wstring buttons;  // in the system's language: the test session's is German
    bool window = true;    // the progress window is open and owns the box
  };
  const Row rows[] = {
      {"question, Enter", kMbOkCancelQuestion, L"Return", kIdOk, L"OK|Abbrechen|"},
      {"question, Escape", kMbOkCancelQuestion, L"Escape", kIdCancel, L"OK|Abbrechen|"},
      // Escape closes an OK-only box, which answers OK.
      {"result box, Escape", kMbOk, L"Escape", kIdOk, L"OK|"},
      // The mail question comes after the window has closed: a box of its own.
      {"no window, question, Enter", kMbOkCancelQuestion, L"Return", kIdOk, L"OK|Abbrechen|",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    with_window_frontend([&](win32::Win32Window& window, DeskService& desk) {
      if (row.window) open_progress_window(window, desk, "Fenster");
      HWND owner = nullptr;
      std::wstring buttons;
      std::thread answer([&] {
        HWND box = nullptr;
        eventually([&] { return (box = FindWindowW(L"#32770", L"Scanwerk")) != nullptr; });
        if (box == nullptr) return;
        owner = GetWindow(box, GW_OWNER);
        EnumChildWindows(
            box,
            [](HWND child, LPARAM data) {
              wchar_t type[16] = {}, text[64] = {};
              GetClassNameW(child, type, 16);
              GetWindowTextW(child, text, 64);
              if (std::wstring(type) == L"Button") {
                *reinterpret_cast<std::wstring*>(data) += std::wstring(text) + L"|";
              }
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&buttons));
        x_tool(
            L"/usr/bin/timeout 20 /usr/bin/xdotool search --sync --onlyvisible --name ^Scanwerk$ "
            L"windowfocus "
            L"--sync key --clearmodifiers " +
            std::wstring(row.key));
      });
      const int result = desk.message_box("1 Scannfehler passiert!\r\nTrotzdem weitermachen?",
                                          "Scanwerk", row.flags);
      answer.join();
      EXPECT_EQ(result, row.answer);
      EXPECT_EQ(owner, row.window ? window.handle() : nullptr);
      EXPECT_EQ(buttons, row.buttons);
    });
  }
}

TEST(Clipboard, HoldsTheTextAsUnicodeWithCrLfLineEnds) {
  with_window_frontend([](win32::Win32Window&, DeskService& desk) {
    desk.clipboard_clear();
    desk.clipboard_set_text("Pfad=Z:\\daten\\\r\nÜbung\nEnde\r");
    ASSERT_TRUE(OpenClipboard(nullptr));
    const HANDLE data = GetClipboardData(CF_UNICODETEXT);
    std::wstring text;
    if (data != nullptr) {
      text = static_cast<const wchar_t*>(GlobalLock(data));
      GlobalUnlock(data);
    }
    CloseClipboard();
    EXPECT_EQ(text, L"Pfad=Z:\\daten\\\r\n\u00DCbung\r\nEnde\r\n");
  });
}

TEST(StandardWindow, PrintWithNoWindowOpensItResizableWithScrollBarsAndTheLastTitle) {
  with_window_frontend([](win32::Win32Window& window, DeskService& desk) {
    open_progress_window(window, desk, "Leses oder lasses: Z:\\leer\\");
    window.close_window();
    EXPECT_FALSE(window.window_open());
    window.print_text("1) Z:\\leer\\a.bin: Datei nicht lesbar\r\n");
    ASSERT_TRUE(window.window_open());
    const HWND handle = window.handle();
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(handle, GWL_STYLE));
    for (DWORD part : {DWORD{WS_THICKFRAME}, DWORD{WS_MAXIMIZEBOX}, DWORD{WS_MINIMIZEBOX},
                       DWORD{WS_HSCROLL}, DWORD{WS_VSCROLL}, DWORD{WS_VISIBLE}}) {
      EXPECT_TRUE(style & part) << std::hex << part;
    }
    EXPECT_EQ(window_text(handle), L"Leses oder lasses: Z:\\leer\\");
    RECT client{};
    GetClientRect(handle, &client);
    EXPECT_EQ(window.canvas().width(), (client.right - client.left) / window.scale());
    EXPECT_EQ(window.canvas().height(), (client.bottom - client.top) / window.scale());
  });
}

TEST(MailHandOver, TheUrlReachesTheProgramRegisteredForMailto) {
  // A recorder in place of the mail program: it writes the URL it is given to a file.
  const std::wstring record = L"C:\\mailto.txt";
  DeleteFileW(record.c_str());
  const std::wstring command = L"C:\\windows\\system32\\cmd.exe /c echo \"%1\"> " + record;
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\mailto\\shell\\open\\command",
                            nullptr, REG_SZ, command.c_str(),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const std::string url = "mailto:pruefer@example.org?subject=Fehlermeldung%20in%20Scanwerk&body=";
  with_window_frontend([&](win32::Win32Window& window, DeskService& desk) {
    open_progress_window(window, desk, "Mail");
    desk.shell_execute(url);
  });
  std::string recorded;
  EXPECT_TRUE(eventually([&] {
    const HANDLE file = CreateFileW(record.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char text[512] = {};
    DWORD got = 0;
    ReadFile(file, text, sizeof text - 1, &got, nullptr);
    CloseHandle(file);
    recorded.assign(text, got);
    return recorded.find('\n') != std::string::npos;
  }));
  EXPECT_NE(recorded.find("\"" + url + "\""), std::string::npos) << recorded;
}

TEST(DeskText, CutsCountCharactersAndClipboardLineEndsBecomeCrLf) {
  EXPECT_EQ(win32::shown_text("abc", 2), L"ab");
  EXPECT_EQ(win32::shown_text("\xC3\xA4\xC3\xB6", 1), L"\u00E4") << "never half a character";
  EXPECT_EQ(win32::shown_text("a\xFF"
                              "b",
                              2),
            L"a\uFFFD")
      << "a stray byte is one character";
  EXPECT_EQ(win32::clipboard_text("a\r\nb\nc\rd"), L"a\r\nb\r\nc\r\nd");
}

}  // namespace
}  // namespace scanwerk::testing
