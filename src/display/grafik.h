// The graph step: redraws the progress window and takes one window event.
#pragma once

#include <cstdint>

#include "state/run_state.h"

namespace scanwerk {

// One display update of the reading pass; called by testread after a block when the timer is
// strictly past next graph time. Sets the abort flag on a key press or close request.
void grafik(RunState& state);
// y coordinate of a rate (KB/s) in the curve band.
std::int64_t py(RunState& state, std::int64_t value_kbs);

}  // namespace scanwerk
