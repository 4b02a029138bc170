// Start-up, the run and the run report.
#pragma once

#include <string>
#include <vector>

#include "run/settings.h"
#include "state/run_state.h"

namespace scanwerk {

// The program's version text.
inline constexpr const char* kVersionText = "V11.11.1999";

// The run: steps 1 to 17 inside the run's error trap.
void los(RunState& state);
// Result box, window closing, clipboard text.
void run_report(RunState& state);

// Start-up: version text, line break, the start path from the arguments (joined with single
// blanks), the maintainer address of `settings`, then los. Returns the exit status: 0 without
// errors, 1 when errors were logged, 2 after an unexpected-error report; an early end's own code
// (ProgramEnd).
int program_main(const std::vector<std::string>& args, Services services, const Settings& settings);

}  // namespace scanwerk
