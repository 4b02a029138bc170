// Time of one graph step on a canvas window with a long history: the whole window is redrawn,
// the curve through every sample. One step must stay well below the 490 ms rhythm (goal: under
// 5 ms with 10,000 samples).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "display/graph_rig.h"

namespace scanwerk {
namespace {

// A history of `samples` steps across the whole width, rates swinging between 500 and 9,500
// KB/s with a jagged edge, so that the curve has steep strokes and a ragged fill boundary.
void fill_history(testing::GraphRig& rig, std::int64_t samples) {
  DisplayState& d = rig.state.display;
  for (std::int64_t i = 0; i < samples; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    d.rate_samples[slot] =
        5000 + static_cast<std::int64_t>(4000 * std::sin(i / 300.0)) + (i % 7) * 70;
    d.position_samples[slot] = i * 400 / samples;
  }
  d.lowest_current_rate_kbs = 500;
  d.highest_current_rate_kbs = 9500;
  d.rate_span_kbs = 9000;
  rig.state.walk.total_bytes = 1e15;
}

void BM_GraphStep(benchmark::State& state) {
  const std::int64_t samples = state.range(0);
  testing::GraphRig rig;
  fill_history(rig, samples);
  for (auto _ : state) {
    rig.state.display.sample_count = samples - 1;  // the step records the last sample
    rig.step(5000, 490);
    benchmark::DoNotOptimize(rig.canvas().pixels().data());
  }
  state.SetLabel(std::to_string(samples) + " samples");
}
BENCHMARK(BM_GraphStep)->Arg(1)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The step that finds the history full and halves it before drawing.
void BM_GraphStepHalvingTheHistory(benchmark::State& state) {
  testing::GraphRig rig;
  fill_history(rig, static_cast<std::int64_t>(kSampleSlots));
  for (auto _ : state) {
    rig.state.display.sample_count = static_cast<std::int64_t>(kSampleSlots);
    rig.step(5000, 490);
    benchmark::DoNotOptimize(rig.canvas().pixels().data());
  }
}
BENCHMARK(BM_GraphStepHalvingTheHistory)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scanwerk

BENCHMARK_MAIN();
