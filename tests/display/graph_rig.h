// A reading pass without a disk behind it: the run state as los and the walk leave it before
// the first graph step, a canvas window, the scripted clock, and a step that reads at a rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "canvas/test_window.h"
#include "display/grafik.h"
#include "display/zeit_term.h"
#include "state/run_state.h"
#include "support/scripted.h"
#include "support/system_disk.h"

namespace scanwerk::testing {

struct GraphRig {
  GraphRig() {
    RunControlState& run = state.run;
    run.line_break = "\r\n";
    DisplayState& display = state.display;
    display.line_height = 13;
    display.graph_height = 78;
    display.window_width = 400;
    display.window_height = 156;
    display.highest_current_rate_kbs = 1;
    display.lowest_current_rate_kbs = kLowestRateStartKbs;
    display.rate_span_kbs = 1;
    display.rate_samples.assign(kSampleSlots, 0);
    display.position_samples.assign(kSampleSlots, 0);
    window.set_transparent(true);
    WalkState& walk = state.walk;
    walk.reading_pass = true;
    walk.read_buffer_address = buffer.data();
    walk.current_file = "/media/daten/brief.txt";
    walk.total_bytes = 1e12;
    walk.walk_start_time_ms = clock.now_ms;
    walk.next_graph_time_ms = clock.now_ms + 500;
    walk.last_graph_time_ms = clock.now_ms;
  }

  // Reads at `rate_kbs` for `interval_ms` (a byte more, so that the rate does not fall just
  // below its whole value in floating point), then takes one graph step.
  void step(std::int64_t rate_kbs, std::int64_t interval_ms = 1000) {
    clock.now_ms += interval_ms;
    state.read.bytes_read += static_cast<double>(rate_kbs) * 1024.0 * interval_ms / 1000.0 + 1;
    grafik(state);
  }

  const Canvas& canvas() const { return window.canvas(); }

  ScriptedClock clock;
  Journal journal;
  ScriptedDesk desk{journal, clock};
  MemoryRegistry registry;
  std::unique_ptr<DiskService> disk = make_system_disk();
  TestCanvasWindow window{400, 156};
  std::vector<std::byte> buffer = std::vector<std::byte>(16);
  RunState state{Services{*disk, clock, window, desk, registry}};
};

}  // namespace scanwerk::testing
