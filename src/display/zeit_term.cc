// The status text and the rates of the reading pass.
//
// Rates are KB/s with 1 KB = 1,024 bytes. The rates, their extremes, the span and the progress
// position are held in 64 bits, so a medium faster than 32,767 KB/s shows its true figures.
#include "display/zeit_term.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "numbers/number_text.h"
#include "platform/failure.h"
#include "state/proc.h"
#include "text/escape.h"

namespace scanwerk {

namespace {

// The amount read in KB, MB or GB, two decimals, followed by the unit and a blank.
std::string size_text(double bytes_read) {
  constexpr double kMiB = 1048576.0;
  constexpr double kGiB = 1073741824.0;
  if (bytes_read < kMiB) return number_text(round_two_decimals(bytes_read / 1024.0)) + " KB ";
  if (bytes_read < kGiB) return number_text(round_two_decimals(bytes_read / kMiB)) + " MB ";
  return number_text(round_two_decimals(bytes_read / kGiB)) + " GB ";
}

}  // namespace

void zeit_term(RunState& state, const std::string& title) {
  ProcScope scope(state, Proc::zeit_term);
  DisplayState& display = state.display;
  const WalkState& walk = state.walk;
  const double bytes_read = state.read.bytes_read;
  const double total_bytes = walk.total_bytes;
  const std::string& line_break = state.run.line_break;

  display.elapsed_time_ms =
      std::max<std::int64_t>(1, state.services.clock.timer_ms() - walk.walk_start_time_ms);
  if (bytes_read == 0) return;

  // Files that grew from empty leave nothing counted to measure against: the scale counts as
  // full and nothing as remaining.
  const bool counted = total_bytes != 0;
  display.progress_position = counted
                                  ? clamped_int64(display.window_width * bytes_read / total_bytes)
                                  : display.window_width;

  display.total_rate_kbs =
      bytes_read / static_cast<double>(display.elapsed_time_ms) * 1000.0 / 1024.0;
  const std::int64_t step_interval_ms = std::max<std::int64_t>(1, walk.last_graph_time_ms);
  display.current_rate_kbs = clamped_int64(display.bytes_at_last_step /
                                           static_cast<double>(step_interval_ms) * 1000.0 / 1024.0);
  display.highest_current_rate_kbs =
      std::max(display.highest_current_rate_kbs, display.current_rate_kbs);
  display.lowest_current_rate_kbs =
      std::min(display.lowest_current_rate_kbs, display.current_rate_kbs);
  display.rate_span_kbs =
      std::max<std::int64_t>(1, display.highest_current_rate_kbs - display.lowest_current_rate_kbs);

  // The graph keeps as many samples as its arrays hold.
  const auto slot = static_cast<std::size_t>(std::max<std::int64_t>(0, display.sample_count));
  if (slot < display.position_samples.size()) {
    display.position_samples[slot] = display.progress_position;
  }
  if (slot < display.rate_samples.size()) display.rate_samples[slot] = display.current_rate_kbs;

  const bool walk_runs = walk.read_buffer_address != nullptr;
  // The figures first: the title line takes the room they leave.
  std::string text = line_break + size_text(bytes_read);
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "(" + a temporary string.
  text += '(';
  text += punktzahl(state, bytes_read);
  text += " Bytes), ";
  text += sec_2_time(
      state,
      clamped_int64(round_two_decimals(static_cast<double>(display.elapsed_time_ms) / 1000.0)));
  if (walk_runs) {
    std::int64_t remaining_seconds = 0;
    double percent_left = 0;
    if (counted) {
      remaining_seconds =
          clamped_int64((total_bytes - bytes_read) / display.total_rate_kbs / 1024.0);
      percent_left = round_whole(100.0 - bytes_read / total_bytes * 100.0);
    }
    text += " / " + sec_2_time(state, remaining_seconds) + ", " + number_text(percent_left) + "%";
  }
  text += line_break + punktzahl(state, static_cast<double>(walk.file_count)) + " Dateien, " +
          int_text(walk.folder_count) + " Ordner" + line_break;
  text += number_text(round_whole(display.total_rate_kbs)) + " KB/s total";
  if (walk_runs) text += line_break + int_text(display.current_rate_kbs) + " KB/s aktuell";
  // A path that fits the text limit may grow past it when shown (a byte that is not UTF-8 takes
  // four): the title is then shown by its start and its end, so that no status text fails for
  // its display, nor the read during which it is made.
  text.insert(0, visible_cut(title, kStatusTextLimitBytes -
                                        std::min(kStatusTextLimitBytes - 3, text.size())));
  check_text_limit(text.size());
  display.status_text = std::move(text);
}

}  // namespace scanwerk
