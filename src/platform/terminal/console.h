// The terminal's lines shared by the window and the desk: where the front end reads and
// writes, the status block redrawn in place, plain lines, keys and the report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/line_editor.h"

namespace scanwerk::terminal {

// Where the front end reads and writes.
struct Channels {
  bool attended = false;
  int tty_in = -1;     // keys (attended)
  int tty_out = -1;    // progress and prompts (attended)
  int report_out = 1;  // the report: standard output
  int log_out = 2;     // messages of an unattended run: standard error
  int line_in = 0;     // the folder dialog's line (unattended): standard input
};

// Progress lines of an unattended run come at most this often.
inline constexpr std::int64_t kUnattendedProgressMs = 5000;

// The terminal's lines shared by the window and the desk: the status block, plain lines, keys.
class Console {
 public:
  // `now_ms` is a monotonic clock for the unattended progress rhythm.
  Console(Channels channels, std::function<std::int64_t()> now_ms);

  bool attended() const { return channels_.attended; }
  const Channels& channels() const { return channels_; }

  // What the window printed, not yet shown. Complete lines of a print outside the graph step
  // (`immediate`) are shown at once; the rest waits for the next flush or graph step.
  void printed(std::string_view text, bool immediate);
  // Shows what waits as plain lines.
  void flush();
  // The graph step's picture: what was printed since its clear, and the curve lines.
  void graph_step(const std::vector<std::string>& curve);
  // The text that waits (what the graph step printed).
  const std::string& waiting() const { return waiting_; }

  // Plain text for the user: to the terminal (attended) or standard error, made safe. Ends the
  // status block's place on the screen: the next block starts below.
  void say(std::string_view text);
  // Bytes for the terminal as they are (the program's own sequences). Attended only.
  void write_tty(std::string_view bytes);
  // Plain text for standard error in either kind of run, made safe.
  void log(std::string_view text);
  // The report on standard output; false and errno set when it could not be written whole.
  bool write_report(std::string_view text);

  // Attended: the next key. Waits when `wait`, else kIgnored at once when none is there.
  Key read_key(bool wait);
  // Attended: true when any key or Ctrl-C came since the last call; takes them all.
  bool key_pressed();
  // Attended: forgets keys typed ahead.
  void forget_typed_keys();
  // Unattended: one line of the line input without its LF (and CR); false at end of input or
  // once a stopping signal came. A line longer than the text limit ends after one byte more.
  bool read_line(std::string& line);

  // The terminal's width and height in characters (80 x 24 when it does not say).
  int columns() const;
  int rows() const;

 private:
  // Writes all of `bytes` to `fd`, waiting when it is full; gives up quietly when it is gone.
  void write_all(int fd, std::string_view bytes);
  // Writes all of `bytes` to `fd`; false and errno set when it could not be written whole.
  bool write_whole(int fd, std::string_view bytes);
  // The next byte of the line input; false at its end, when it cannot be read, or once a
  // stopping signal came.
  bool read_line_byte(char& c);
  void show_plain(std::string_view text);
  // True when an unattended progress line may be shown now (and counts it as shown).
  bool progress_due();

  Channels channels_;
  std::function<std::int64_t()> now_ms_;
  std::string waiting_;
  // Lines of the status block now on the screen below which the cursor stands; 0 when plain
  // text followed it.
  int block_lines_ = 0;
  bool progress_shown_ = false;
  std::int64_t last_progress_ms_ = 0;
};

}  // namespace scanwerk::terminal
