// The status text and the rates of the reading pass.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "platform/failure.h"
#include "state/run_state.h"

namespace scanwerk {

// The lowest current rate before the first graph step of a reading pass: above every rate a
// medium can deliver, so the first measured rate becomes the lowest.
inline constexpr std::int64_t kLowestRateStartKbs = std::numeric_limits<std::int64_t>::max();

// The most a status text takes: the text limit, less room for the report's header line (program,
// version, date, time), which the run report puts in front of it.
inline constexpr std::size_t kStatusTextLimitBytes = kTextLimitBytes - 256;

// Measures progress and rates, records the sample at display.sample_count and rebuilds the
// status text with `title` as its first line. Changes nothing but the elapsed time while no
// byte was read.
void zeit_term(RunState& state, const std::string& title);

}  // namespace scanwerk
