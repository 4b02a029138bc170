// The number and duration texts of the status line: each graph step builds several of them, and
// every error entry two punktzahl texts, so they must stay cheap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "numbers/number_text.h"
#include "state/run_state.h"
#include "support/scripted.h"

namespace scanwerk {
namespace {

struct Rig {
  testing::ScriptedFrontend frontend;
  RunState state{frontend.services()};
};

void BM_NumberText(benchmark::State& state) {
  const double values[] = {0.0, 1.0, 12.34, 5432.1, 1.5e-7, 9.87654321e12, -42.5};
  std::size_t i = 0;
  for (auto _ : state) {
    std::string text = number_text(values[i++ % std::size(values)]);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_NumberText);

void BM_Punktzahl(benchmark::State& state) {
  Rig rig;
  const double value = static_cast<double>(state.range(0));
  for (auto _ : state) {
    std::string text = punktzahl(rig.state, value);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_Punktzahl)->Arg(7)->Arg(64512)->Arg(2147483647)->Arg(999999999999999);

void BM_Sec2Time(benchmark::State& state) {
  Rig rig;
  const std::int64_t seconds = state.range(0);
  for (auto _ : state) {
    std::string text = sec_2_time(rig.state, seconds);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_Sec2Time)->Arg(0)->Arg(59)->Arg(3599)->Arg(86399)->Arg(864000);

}  // namespace
}  // namespace scanwerk

BENCHMARK_MAIN();
