/*
 * Plays the window, desk, clock and registry for a run without a screen. Window and desk write
 * their calls into one shared journal, so the order between the two can be checked as well.
 * Answers and events are taken from queues the test fills beforehand, with a fixed default once
 * these are empty. Time moves only through the clock's number, which timer calls, tones and the
 * test itself advance.
 */
#include "support/scripted.h"

#include <algorithm>

#include "platform/failure.h"
#include "support/system_disk.h"

namespace scanwerk::testing {

namespace {
std::string num(int v) {
  return std::to_string(v);
}
}  // namespace

std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Gives the time before the step: from 1000000 with a step of 10, the first call gives 1000000 and
// the second 1000010.
std::int64_t ScriptedClock::timer_ms() {
  std::int64_t value = now_ms;
  now_ms += advance_per_call_ms;
  return value;
}

void ScriptedWindow::note(const std::string& line) {
  journal_.push_back(line);
}
void ScriptedWindow::draw(const std::string& line) {
  // Text and caption flashes go through here too, so they are missing from the journal while
  // quiet_drawing is set.
  if (!quiet_drawing) note(line);
}

void ScriptedWindow::open_window(int left, int top, int outer_width, int outer_height) {
  open_ = true;
  standard_form_ = false;
  rect_ = {left, top, outer_width, outer_height};
  note("open_window|" + num(left) + "|" + num(top) + "|" + num(outer_width) + "|" +
       num(outer_height));
}

void ScriptedWindow::set_title(const std::string& title) {
  // The kept title ends after 127 characters, while the journal shows the whole text the program
  // passed.
  title_ = title.substr(0, 127);
  note("set_title|" + one_line(title));
}

void ScriptedWindow::set_client_size(int width, int height) {
  // The size kept is the outer one: with the default frame, a client area of 400 x 300 gives 408 x
  // 328.
  rect_.width = width + frame_left + frame_right;
  rect_.height = height + frame_top + frame_bottom;
  note("set_client_size|" + num(width) + "|" + num(height));
}

void ScriptedWindow::move_window(int left, int top) {
  rect_.left = left;
  rect_.top = top;
  note("move_window|" + num(left) + "|" + num(top));
}

void ScriptedWindow::close_window() {
  // Closing a closed window leaves no journal line, so each "close_window" line stands for a
  // window that was open.
  if (!open_) return;
  open_ = false;
  note("close_window");
}

void ScriptedWindow::clear_white() {
  // The printed text goes even when no window is open; only the journal line depends on that.
  printed_.clear();
  if (open_) note("clear_white");
}

void ScriptedWindow::clear(int palette_entry) {
  printed_.clear();
  if (open_) note("clear|" + num(palette_entry));
}

void ScriptedWindow::select_font() {
  note("select_font");
}
void ScriptedWindow::set_transparent(bool transparent) {
  note(std::string("set_transparent|") + (transparent ? "1" : "0"));
}
void ScriptedWindow::set_colour(Rgb c) {
  draw("set_colour|" + num(c.r) + "," + num(c.g) + "," + num(c.b));
}
void ScriptedWindow::rectangle(int x1, int y1, int x2, int y2) {
  draw("rectangle|" + num(x1) + "|" + num(y1) + "|" + num(x2) + "|" + num(y2));
}
void ScriptedWindow::filled_rectangle(int x1, int y1, int x2, int y2) {
  draw("filled_rectangle|" + num(x1) + "|" + num(y1) + "|" + num(x2) + "|" + num(y2));
}
void ScriptedWindow::line(int x1, int y1, int x2, int y2) {
  draw("line|" + num(x1) + "|" + num(y1) + "|" + num(x2) + "|" + num(y2));
}
void ScriptedWindow::line_to(int x, int y) {
  draw("line_to|" + num(x) + "|" + num(y));
}
void ScriptedWindow::point(int x, int y) {
  draw("point|" + num(x) + "|" + num(y));
}
// The boundary colour is left out of the journal line.
void ScriptedWindow::flood_fill(int x, int y, Rgb) {
  draw("flood_fill|" + num(x) + "|" + num(y));
}
void ScriptedWindow::text_at(int x, int y, const std::string& text) {
  draw("text_at|" + num(x) + "|" + num(y) + "|" + one_line(text));
}

void ScriptedWindow::print_text(const std::string& text) {
  if (!open_) {
    // The standard window that printing opens when none is open.
    open_ = true;
    standard_form_ = true;
    // Shows the title set so far, which may have been set before any window existed.
    note("open_standard_window|" + one_line(title_));
  }
  printed_ += text;
  note("print_text|" + one_line(text));
}

void ScriptedWindow::flash_caption() {
  draw("flash_caption");
}

WindowEvent ScriptedWindow::next_event() {
  // Polls that find no event count too.
  ++event_polls;
  if (events.empty()) return WindowEvent::kNone;
  WindowEvent e = events.front();
  events.pop_front();
  return e;
}

int ScriptedDesk::message_box(const std::string& text, const std::string& caption, int flags) {
  int answer = kIdOk;
  // The answer is taken and the call journaled before on_message_box runs, so a box whose hook
  // throws has still used up its answer and left its line.
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  journal_.push_back("message_box|" + one_line(text) + "|" + one_line(caption) + "|" + num(flags));
  if (on_message_box) on_message_box(text);
  return answer;
}

std::string ScriptedDesk::file_open_dialog(const std::string& title, const std::string& filter,
                                           const std::string& preset_name,
                                           const std::string& start_folder) {
  journal_.push_back("file_open_dialog|" + title + "|" + filter + "|" + preset_name + "|" +
                     start_folder);
  return dialog_result;
}

void ScriptedDesk::clipboard_clear() {
  clipboard.clear();
  journal_.push_back("clipboard_clear");
}

void ScriptedDesk::clipboard_set_text(const std::string& text) {
  // Fails before anything changes: the old text stays and no line is journaled.
  if (clipboard_fails) raise_failure(67);
  clipboard = text;
  journal_.push_back("clipboard_set_text");
}

void ScriptedDesk::tone(int frequency_hz, int duration_ticks) {
  journal_.push_back("tone|" + num(frequency_hz) + "|" + num(duration_ticks));
  // A tone of 440 Hz and 2 ticks moves the clock by (2 + 1) x 55 = 165 ms. Below 20 Hz the call is
  // journaled but takes no time.
  if (frequency_hz >= 20) clock_.now_ms += (duration_ticks + 1) * 55;
}

void ScriptedDesk::shell_execute(const std::string& url) {
  urls.push_back(url);
  journal_.push_back("shell_execute|" + url);
}

std::int32_t MemoryRegistry::create_key(std::int32_t parent_key, const std::string& key_path,
                                        std::uint64_t& handle) {
  // Only this one root is accepted. Both refusals come before anything is stored, so `values` and
  // `handle` stay as they were.
  if (parent_key != kHkeyClassesRoot) return 2;
  if (std::find(failing_keys.begin(), failing_keys.end(), key_path) != failing_keys.end()) {
    return 5;
  }
  // Creating a key that exists keeps its value, and a new one starts with an empty text.
  values.try_emplace(key_path);
  // Each call gives a new number, even for the same path, so every handle is closed on its own.
  handle = next_handle_++;
  open_[handle] = key_path;
  return kErrorSuccess;
}

std::int32_t MemoryRegistry::set_value(std::uint64_t handle, const std::string& sub_key,
                                       std::int32_t type, const std::string& value, std::int32_t) {
  auto it = open_.find(handle);
  if (it == open_.end() || type != kRegSz) return 6;
  // A sub key is joined to the path the handle was opened with: "a" and "b" give the entry "a\b".
  // An empty one means the opened key itself.
  std::string key = sub_key.empty() ? it->second : it->second + "\\" + sub_key;
  // The value is handed over zero-terminated; the stored text ends before the zero.
  values[key] = value.substr(0, value.find('\0'));
  return kErrorSuccess;
}

std::int32_t MemoryRegistry::close_key(std::uint64_t handle) {
  // A handle that is unknown or already closed gives 6.
  return open_.erase(handle) == 1 ? kErrorSuccess : 6;
}

ScriptedFrontend::ScriptedFrontend() : disk(make_system_disk()) {}
ScriptedFrontend::~ScriptedFrontend() = default;

Services ScriptedFrontend::services() {
  return Services{*disk, clock, window, desk, registry};
}

std::vector<std::string> ScriptedFrontend::calls(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& line : journal) {
    // Matches only at the start of the line, but not whole names: "line" also finds "line_to"
    // lines. Add the "|" to get one call alone.
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

}  // namespace scanwerk::testing
