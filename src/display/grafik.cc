// The graph step: one complete redraw of the progress window, one window event, and the timing
// that keeps the display out of the measured rates.
#include "display/grafik.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "display/zeit_term.h"
#include "numbers/number_text.h"
#include "platform/progress_window.h"
#include "state/proc.h"

namespace scanwerk {

namespace {

constexpr int kLightGreyEntry = 7;
constexpr int kRateBarKbsPerPixel = 30;
constexpr std::int64_t kNextStepDelayMs = 490;

// A coordinate as the window takes it; values far outside the window stay far outside.
int pixel(std::int64_t value) {
  constexpr std::int64_t kLimit = std::int64_t{1} << 30;
  return static_cast<int>(std::clamp(value, -kLimit, kLimit));
}

// Two neighbouring samples as one: the later position (where the pair's interval ended) and the
// mean of the two rates (the rate over both intervals, which are about equally long).
void merge_pair(std::int64_t& rate, std::int64_t& position, std::int64_t rate_a,
                std::int64_t rate_b, std::int64_t position_b) {
  rate = rate_a / 2 + rate_b / 2 + (rate_a % 2 + rate_b % 2) / 2;
  position = position_b;
}

// The sample arrays keep kSampleSlots entries for the whole run. When they are full (after
// about 82 minutes of reading at two steps a second) the history is halved: sample 0, where the
// curve starts, stays; every following pair of samples becomes one (merge_pair), so 10,001
// samples become 5,001 and recording goes on at index 5,001. The curve keeps showing the whole
// pass, older parts with fewer vertices; each further filling halves again, so the memory stays
// fixed however long the pass runs.
void make_room_for_sample(DisplayState& display) {
  std::vector<std::int64_t>& rates = display.rate_samples;
  std::vector<std::int64_t>& positions = display.position_samples;
  if (rates.size() != kSampleSlots) rates.resize(kSampleSlots, 0);
  if (positions.size() != kSampleSlots) positions.resize(kSampleSlots, 0);
  if (display.sample_count < 0) display.sample_count = 0;
  if (display.sample_count < static_cast<std::int64_t>(kSampleSlots)) return;
  std::size_t kept = 1;
  for (std::size_t i = 1; i + 1 < kSampleSlots; i += 2, ++kept) {
    merge_pair(rates[kept], positions[kept], rates[i], rates[i + 1], positions[i + 1]);
  }
  std::fill(rates.begin() + static_cast<std::ptrdiff_t>(kept), rates.end(), 0);
  std::fill(positions.begin() + static_cast<std::ptrdiff_t>(kept), positions.end(), 0);
  display.sample_count = static_cast<std::int64_t>(kept);
}

}  // namespace

std::int64_t py(RunState& state, std::int64_t value_kbs) {
  ProcScope scope(state, Proc::py);
  const DisplayState& display = state.display;
  // The difference of two rates may pass the 64-bit range only while the lowest rate still holds
  // its start value; it is then taken in floating point.
  std::int64_t difference = 0;
  double offset = 0;
  if (__builtin_sub_overflow(value_kbs, display.lowest_current_rate_kbs, &difference)) {
    offset =
        (static_cast<double>(value_kbs) - static_cast<double>(display.lowest_current_rate_kbs));
  } else {
    offset = static_cast<double>(difference);
  }
  const double span = static_cast<double>(std::max<std::int64_t>(1, display.rate_span_kbs));
  const double scaled = std::trunc(offset / span * display.graph_height);
  const double y = static_cast<double>(display.window_height - 2) - scaled;
  return clamped_int64(y);
}

void grafik(RunState& state) {
  ProcScope scope(state, Proc::grafik);
  WalkState& walk = state.walk;
  DisplayState& display = state.display;
  WindowService& window = state.services.window;
  ClockService& clock = state.services.clock;
  const int line_height = display.line_height;
  const int window_width = display.window_width;
  const int window_height = display.window_height;

  // The figures of the interval since the previous step: its bytes and milliseconds, a slot for
  // the new sample, and the rates and status text of zeit_term.
  const std::int64_t step_start_ms = clock.timer_ms();
  walk.next_graph_time_ms = step_start_ms;
  window.flash_caption();
  display.bytes_at_last_step = state.read.bytes_read - display.bytes_at_last_step;
  walk.last_graph_time_ms = std::max<std::int64_t>(1, clock.timer_ms() - walk.last_graph_time_ms);
  make_room_for_sample(display);
  zeit_term(state, walk.current_file);

  // Background, the progress and rate bars, the ticks of the scale.
  window.clear(kLightGreyEntry);
  window.set_colour(kCyan);
  window.rectangle(0, line_height, window_width - 1, 2 * line_height);
  window.filled_rectangle(0, line_height, pixel(display.progress_position), 2 * line_height);
  window.filled_rectangle(
      0, 3 * line_height,
      pixel(clamped_int64(std::floor(display.total_rate_kbs / kRateBarKbsPerPixel))),
      4 * line_height - 2);
  window.filled_rectangle(0, 4 * line_height, pixel(display.current_rate_kbs / kRateBarKbsPerPixel),
                          5 * line_height);
  window.set_colour(kBlack);
  window.line(83, 48, 83, 56);
  window.line(166, 45, 166, 59);
  window.line(249, 48, 249, 56);
  window.line(332, 39, 332, 65);
  window.line(0, 4 * line_height - 1, window_width, 4 * line_height - 1);

  // The status text and the stop hint on its last line.
  window.print_text(display.status_text + " ");
  window.set_colour(kRed);
  window.print_text(std::string(kAbortHint));

  // The curve through all samples, closed down past the bottom edge, filled.
  const Rgb curve_colour = window.nearest_colour(kBlue);
  window.set_colour(curve_colour);
  const std::int64_t last = display.sample_count;
  window.point(0, pixel(py(state, display.rate_samples[0])));
  for (std::int64_t i = 1; i <= last; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    window.line_to(pixel(display.position_samples[slot]),
                   pixel(py(state, display.rate_samples[slot])));
  }
  window.line_to(pixel(display.position_samples[static_cast<std::size_t>(last)]), window_height);
  ++display.sample_count;
  window.set_colour(kCyan);
  window.flood_fill(0, window_height - 1, curve_colour);

  // The highest and lowest rate as labels, and the line of the average rate.
  window.set_colour(curve_colour);
  window.text_at(0, 5 * line_height, int_text(display.highest_current_rate_kbs) + " max.");
  window.text_at(0, window_height - line_height,
                 int_text(display.lowest_current_rate_kbs) + " min.");
  const int average_y = pixel(py(state, clamped_int64(display.total_rate_kbs)));
  window.line(0, average_y, window_width, average_y);
  window.set_colour(kBlack);

  // One event; a key or the close box asks to stop, the window stays open.
  const WindowEvent event = window.next_event();
  if (event == WindowEvent::kKeyPress || event == WindowEvent::kCloseRequest) {
    walk.abort = true;
    walk.stop_event = event;
  }

  // The step's own duration leaves the walk's elapsed time; the next step is due 490 ms after
  // this one began.
  display.bytes_at_last_step = state.read.bytes_read;
  const std::int64_t now_ms = clock.timer_ms();
  walk.last_graph_time_ms = now_ms;
  walk.walk_start_time_ms += now_ms - step_start_ms;
  walk.next_graph_time_ms = step_start_ms + kNextStepDelayMs;
}

}  // namespace scanwerk
