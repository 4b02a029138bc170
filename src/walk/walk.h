// The tree walk and the file read test.
#pragma once

#include <string>

#include "state/run_state.h"

namespace scanwerk {

// One whole walk below `path` (a folder path ending in "/").
void rek_dir(RunState& state, const std::string& path);
// One folder: its files while the listing runs, then its sub-folders in listing order.
void rek_fsfirst_next(RunState& state, const std::string& path);
// Reads walk.current_file completely; every failure becomes one error-log entry.
void testread(RunState& state);

}  // namespace scanwerk
