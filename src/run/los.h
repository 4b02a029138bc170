// Start-up, the run and the run report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/exit_status.h"
#include "run/settings.h"
#include "state/run_state.h"

namespace scanwerk {

// The program's version text.
inline constexpr const char* kVersionText = "V11.11.1999";

// The run, inside the run's error trap (whose handler is the unexpected-error report): without a
// start path the folder dialog and chk_reg; the start folder normalised and held; the layout,
// the buffers and the progress window; the counting pass, the clipboard cleared and the question
// after counting errors; the reading pass; the last status, the shortfall entry, the outcome
// tone, the run report and, when errors were logged, the mail question.
void los(RunState& state);
// Result box, window closing, clipboard text.
void run_report(RunState& state);

// Start-up: version text, line break, the start path from the arguments (joined with single
// blanks), the maintainer address of `settings`, then los. Returns the exit status:
// kExitFailureReported after an unexpected-error report, else kExitStopped when the reading pass
// was stopped, else kExitErrorsLogged or kExitNoErrors; an early end's own code (ProgramEnd).
// `recorder`, when given, is told of the run's start, entries, report and end; an active
// `retest` reads only its targets.
int program_main(const std::vector<std::string>& args, Services services, const Settings& settings,
                 RunRecorder* recorder = nullptr, RetestState retest = {});

// A failure before the run could start (no memory for the services): the box that shows its
// number, whose answer and failures change nothing. Returns the number as the exit status.
int end_before_run(DeskService& desk, std::int32_t error_number);

}  // namespace scanwerk
