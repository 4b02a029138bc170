// The scripted front end for tests: records every window and desk call with its arguments in
// one shared journal, answers message boxes and the folder dialog from a script, and runs a
// fake clock. A whole run is then a table row: a tree, a script, the journal expected.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/services.h"

namespace scanwerk::testing {

// The journal: one line per call, "name|arg|arg...".
using Journal = std::vector<std::string>;

class ScriptedClock : public ClockService {
 public:
  std::int64_t now_ms = 1'000'000;
  // Added to now_ms after every timer_ms() call, so a walk's timer moves on by itself.
  std::int64_t advance_per_call_ms = 0;
  std::string date = "24.12.1999";
  std::string time = "14:05:09";

  std::int64_t timer_ms() override;
  std::string date_text() override { return date; }
  std::string time_text() override { return time; }
};

class ScriptedWindow : public WindowService {
 public:
  explicit ScriptedWindow(Journal& journal) : journal_(journal) {}

  // The frame the fake desktop adds around the client area.
  int frame_left = 4, frame_right = 4, frame_top = 24, frame_bottom = 4;
  // Events handed out by next_event(), one per call; kNone once empty.
  std::deque<WindowEvent> events;
  // When set, drawing calls (clear to flood fill) are not journaled; window management and
  // print_text always are.
  bool quiet_drawing = true;

  void open_window(int left, int top, int outer_width, int outer_height) override;
  bool window_open() const override { return open_; }
  void set_title(const std::string& title) override;
  void set_client_size(int width, int height) override;
  Rect outer_rect() override { return rect_; }
  void move_window(int left, int top) override;
  void close_window() override;
  void clear_white() override;
  void clear(int palette_entry) override;
  void select_font() override;
  void set_transparent(bool transparent) override;
  void set_colour(Rgb colour) override;
  Rgb nearest_colour(Rgb colour) override { return colour; }
  void rectangle(int x1, int y1, int x2, int y2) override;
  void filled_rectangle(int x1, int y1, int x2, int y2) override;
  void line(int x1, int y1, int x2, int y2) override;
  void line_to(int x, int y) override;
  void point(int x, int y) override;
  void flood_fill(int x, int y, Rgb boundary) override;
  void text_at(int x, int y, const std::string& text) override;
  void print_text(const std::string& text) override;
  void flash_caption() override;
  WindowEvent next_event() override;

  const std::string& title() const { return title_; }
  // Everything print_text wrote since the window was last cleared.
  const std::string& printed() const { return printed_; }
  int event_polls = 0;

 private:
  void note(const std::string& line);
  void draw(const std::string& line);
  Journal& journal_;
  bool open_ = false;
  bool standard_form_ = false;
  Rect rect_;
  std::string title_;
  std::string printed_;
};

class ScriptedDesk : public DeskService {
 public:
  ScriptedDesk(Journal& journal, ScriptedClock& clock) : journal_(journal), clock_(clock) {}

  Size desktop = {1920, 1080};
  // Answers of message boxes in order; kIdOk once empty.
  std::deque<int> answers;
  // Answer of the folder dialog.
  std::string dialog_result;
  // When set, clipboard_set_text fails with 67.
  bool clipboard_fails = false;
  std::string clipboard;  // the clipboard's text
  std::vector<std::string> urls;
  // Called with the text of every message box once it is journaled, before it answers: may
  // change the clock (what the program reads after the box closed) or throw (a failing box).
  std::function<void(const std::string& text)> on_message_box;

  Size desktop_size() override { return desktop; }
  int message_box(const std::string& text, const std::string& caption, int flags) override;
  std::string file_open_dialog(const std::string& title, const std::string& filter,
                               const std::string& preset_name,
                               const std::string& start_folder) override;
  void clipboard_clear() override;
  void clipboard_set_text(const std::string& text) override;
  // Journals the tone and moves the fake clock on by its length, (ticks + 1) x 55 ms.
  void tone(int frequency_hz, int duration_ticks) override;
  void shell_execute(const std::string& url) override;
  // Every entry the error log counted, in order (kept apart from the journal).
  void entry_logged(const std::string& entry) override { logged_entries.push_back(entry); }
  std::vector<std::string> logged_entries;

 private:
  Journal& journal_;
  ScriptedClock& clock_;
};

// A registration database in memory: "key" -> default value.
class MemoryRegistry : public RegistryService {
 public:
  std::map<std::string, std::string> values;
  // Key paths whose create_key fails.
  std::vector<std::string> failing_keys;

  std::int32_t create_key(std::int32_t parent_key, const std::string& key_path,
                          std::uint64_t& handle) override;
  std::int32_t set_value(std::uint64_t handle, const std::string& sub_key, std::int32_t type,
                         const std::string& value, std::int32_t length) override;
  std::int32_t close_key(std::uint64_t handle) override;

 private:
  std::map<std::uint64_t, std::string> open_;
  std::uint64_t next_handle_ = 1;
};

// All of it together over the real POSIX disk.
struct ScriptedFrontend {
  ScriptedFrontend();
  ~ScriptedFrontend();

  Journal journal;
  ScriptedClock clock;
  ScriptedWindow window{journal};
  ScriptedDesk desk{journal, clock};
  MemoryRegistry registry;
  std::unique_ptr<DiskService> disk;

  Services services();
  // The journal lines that start with `prefix` ("message_box", "tone" ...).
  std::vector<std::string> calls(const std::string& prefix) const;
};

// Shows CR and LF as "\r" and "\n" so that a journal line stays one line.
std::string one_line(const std::string& text);

}  // namespace scanwerk::testing
