// The console's logic, the same on every system: what is shown when, and in which form. Its
// system calls are in console_posix.cc and console_win32.cc.
#include "platform/terminal/console.h"

#include <algorithm>
#include <chrono>

#include "platform/failure.h"
#include "text/cut.h"
#include "text/escape.h"
#include "text/line_ends.h"

namespace scanwerk::terminal {

namespace {

std::int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Console::Console(Channels channels, std::function<std::int64_t()> now_ms)
    : channels_(channels), now_ms_(now_ms ? std::move(now_ms) : steady_now_ms) {}

void Console::say(std::string_view text) {
  const std::string safe = visible_lines(text);
  write_all(attended() ? channels_.tty_out : channels_.log_out, safe);
  // The text has moved the cursor below the status block, so the next redraw must not climb back
  // and erase it.
  block_lines_ = 0;
}

void Console::write_tty(std::string_view bytes) {
  if (attended()) write_all(channels_.tty_out, bytes);
}

void Console::log(std::string_view text) {
  write_all(channels_.log_out, visible_lines(text));
  block_lines_ = 0;
}

bool Console::write_report(std::string_view text) {
  const std::string safe = visible_lines(text);
  block_lines_ = 0;
  return write_whole(channels_.report_out, safe);
}

void Console::show_plain(std::string_view text) {
  say(text);
}

bool Console::progress_due() {
  const std::int64_t now = now_ms_();
  // A refused call leaves the time alone, so frequent calls cannot put the next line off: after
  // one shown at 1000, 5999 is refused and 6000 passes.
  if (progress_shown_ && now - last_progress_ms_ < kUnattendedProgressMs) return false;
  progress_shown_ = true;
  last_progress_ms_ = now;
  return true;
}

void Console::printed(std::string_view text, bool immediate) {
  const std::string piece = without_lf(text);
  if (!immediate) {
    waiting_ += piece;
    return;
  }
  // An unattended run shows a print of one single line (the counting pass's "scanne" lines)
  // as progress: at most one every few seconds.
  const std::size_t first_break = piece.find('\r');
  // Waiting text rules this shortcut out, since the piece then completes a line that must not be
  // dropped.
  if (!attended() && waiting_.empty() && first_break != std::string::npos &&
      first_break + 1 == piece.size()) {
    if (progress_due()) show_plain(piece);
    return;
  }
  waiting_ += piece;
  // From "ab\rcd" the part "ab\r" is shown, and "cd" waits for its own CR or a flush.
  const std::size_t last_break = waiting_.rfind('\r');
  if (last_break == std::string::npos) return;
  show_plain(std::string_view(waiting_).substr(0, last_break + 1));
  waiting_.erase(0, last_break + 1);
}

void Console::flush() {
  if (waiting_.empty()) return;
  if (waiting_.back() != '\r') waiting_ += '\r';
  show_plain(waiting_);
  waiting_.clear();
}

bool Console::read_line(std::string& line) {
  line.clear();
  bool any = false;
  char c = 0;
  // Past the text limit no folder can be meant (an endless input such as /dev/zero): the line
  // ends there, one byte longer than a text may be, and the run refuses it.
  while (line.size() <= kTextLimitBytes && read_line_byte(c)) {
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r' && line.size() <= kTextLimitBytes) line.pop_back();
  return any;
}

void Console::graph_step(const std::vector<std::string>& curve) {
  // Taken before the progress check, so an unattended step that is not due drops its text instead
  // of letting it pile up.
  std::string text = std::move(waiting_);
  waiting_.clear();
  if (!attended()) {
    if (!progress_due()) return;
    std::string line;
    for (std::string& part : split_lines(visible_lines(text))) {
      while (!part.empty() && part.back() == ' ') part.pop_back();
      if (part.empty()) continue;
      if (!line.empty()) line += " | ";
      line += part;
    }
    log(line + "\n");
    return;
  }

  // One column stays free so that no line wraps; a wrapped line would take two rows and break the
  // count in block_lines_.
  const std::size_t width = static_cast<std::size_t>(std::max(columns() - 1, 1));
  std::vector<std::string> lines;
  for (std::string& line : split_lines(visible_lines(text))) {
    std::replace(line.begin(), line.end(), '\t', ' ');
    lines.push_back(cut_to_width(line, width));
  }
  for (const std::string& line : curve) lines.push_back(cut_to_width(line, width));
  // Each line ends in a line feed, so the cursor needs a row below the block: 24 rows leave room
  // for 23 lines, and a 24th would scroll the top away.
  const std::size_t room = static_cast<std::size_t>(std::max(rows() - 1, 1));
  if (lines.size() > room) lines.resize(room);

  std::string out;
  // Climbs to the first line of the old block; the clearing to the end of the screen then leaves
  // nothing of it when the new one is shorter.
  if (block_lines_ > 0) out += "\r\x1b[" + std::to_string(block_lines_) + "A";
  out += "\r\x1b[J";
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  write_all(channels_.tty_out, out);
  block_lines_ = static_cast<int>(lines.size());
}

}  // namespace scanwerk::terminal
