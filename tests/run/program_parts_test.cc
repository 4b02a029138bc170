// Every procedure of the procedure-name list gives its caller's program part back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "display/grafik.h"
#include "display/zeit_term.h"
#include "errors/error_log.h"
#include "numbers/number_text.h"
#include "shell/registration.h"
#include "state/proc.h"
#include "support/scripted.h"

namespace scanwerk {
namespace {

// Calls each listed procedure once with the program part set beforehand and checks that the part
// is the same afterwards. A row pairs the name shown on failure with a lambda, which brings
// procedures of differing arguments to one signature. The frontend and the state are made inside
// the loop, so nothing one procedure changes in them reaches the next row.
TEST(ProgramParts, EveryProcedureGivesTheCallersPartBack) {
  struct Row {
    const char* what;
    std::function<void(RunState&)> call;
  };
  const Row rows[] = {
      {"punktzahl", [](RunState& state) { punktzahl(state, 1e6); }},
      {"sec_2_time", [](RunState& state) { sec_2_time(state, 61); }},
      {"add_fehler", [](RunState& state) { add_fehler(state, "x"); }},
      {"err", [](RunState& state) { err(state, 1); }},
      {"py", [](RunState& state) { py(state, 5); }},
      {"zeit_term", [](RunState& state) { zeit_term(state, "/t"); }},
      {"Reg_Key_Enter", [](RunState& state) { Reg_Key_Enter(state, "a\\b", "wert"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::ScriptedFrontend frontend;
    RunState state{frontend.services()};
    state.run.line_break = "\r\n";
    state.display.window_width = 400;
    state.display.rate_samples.assign(kSampleSlots, 0);
    state.display.position_samples.assign(kSampleSlots, 0);
    state.display.highest_current_rate_kbs = 1;
    state.display.lowest_current_rate_kbs = kLowestRateStartKbs;
    // testread plays the caller. It is not in the table, so a procedure that left its own number
    // behind would fail the check.
    state.proc_index = static_cast<std::int16_t>(Proc::testread);
    row.call(state);
    EXPECT_EQ(state.proc_index, static_cast<std::int16_t>(Proc::testread));
    EXPECT_EQ(state.failing_part, 0);
  }
}

}  // namespace
}  // namespace scanwerk
