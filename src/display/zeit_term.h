// The status text and the rates of the reading pass.
#pragma once

#include <string>

#include "state/run_state.h"

namespace scanwerk {

// Measures progress and rates, records the sample at display.sample_count and rebuilds the
// status text with `title` as its first line. Changes nothing but the elapsed time while no
// byte was read.
void zeit_term(RunState& state, const std::string& title);

}  // namespace scanwerk
