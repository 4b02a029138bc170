// The program's exit statuses: one table, shown the same in the README, both manual pages and
// `scanwerk --help`. The run sets the first four; a front end whose display went away sets its
// own. A failure before the run ends with its error number instead (-12 shows as 244), an early
// end with its own code, and a second stopping signal ends the program by the signal itself
// (128 + its number).
#pragma once

namespace scanwerk {

inline constexpr int kExitNoErrors = 0;
inline constexpr int kExitErrorsLogged = 1;
inline constexpr int kExitFailureReported = 2;
inline constexpr int kExitStopped = 3;      // the reading pass was stopped; its report was made
inline constexpr int kExitDisplayLost = 4;  // the desktop's display went away during the run
// The start folder lies on a kernel's own filesystem (proc, sysfs, ...): refused before the run.
inline constexpr int kExitKernelFilesystem = 5;

}  // namespace scanwerk
