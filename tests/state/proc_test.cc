// The current program part: a scope gives the caller's part back on every way out and, when a
// failure leaves it, records where the failure happened for the trap.
#include "state/proc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>

#include "platform/failure.h"
#include "support/scripted.h"

namespace scanwerk {
namespace {

constexpr auto part = [](Proc proc) { return static_cast<std::int16_t>(proc); };

TEST(ProcScope, GivesTheCallersPartBackOnEveryWayOut) {
  struct Row {
    const char* what;
    // Runs inside a scope of Proc::zeit_term.
    std::function<void(RunState&)> body;
    std::int16_t part_inside;  // proc_index while the body runs
    std::int16_t failing_part;
  };
  const Row rows[] = {
      {"return", [](RunState&) {}, part(Proc::zeit_term), 0},
      {"a failure", [](RunState&) { raise_failure(14); }, part(Proc::zeit_term),
       part(Proc::zeit_term)},
      {"another exception", [](RunState&) { throw std::bad_alloc(); }, part(Proc::zeit_term),
       part(Proc::zeit_term)},
      // The innermost scope names the part; the scopes around it keep that record.
      {"a failure a level down",
       [](RunState& state) {
         ProcScope inner(state, Proc::punktzahl);
         raise_failure(-12);
       },
       part(Proc::zeit_term), part(Proc::punktzahl)},
      // A failure caught on the way (as the read test's trap does) stays recorded for the trap
      // that takes it; the scope that returns normally changes nothing.
      {"a failure caught a level down",
       [](RunState& state) {
         try {
           ProcScope inner(state, Proc::sec_2_time);
           raise_failure(-13);
         } catch (const Failure&) {
         }
       },
       part(Proc::zeit_term), part(Proc::sec_2_time)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::ScriptedFrontend frontend;
    RunState state{frontend.services()};
    state.proc_index = part(Proc::grafik);
    std::int16_t seen = -1;
    try {
      ProcScope scope(state, Proc::zeit_term);
      seen = state.proc_index;
      row.body(state);
    } catch (...) {
    }
    EXPECT_EQ(seen, row.part_inside);
    EXPECT_EQ(state.proc_index, part(Proc::grafik));
    EXPECT_EQ(state.failing_part, row.failing_part);
  }
}

TEST(ProcScope, TakeFailingPartGivesTheRecordOnceThenTheCurrentPart) {
  testing::ScriptedFrontend frontend;
  RunState state{frontend.services()};
  state.proc_index = part(Proc::los);
  try {
    ProcScope scope(state, Proc::testread);
    raise_failure(-13);
  } catch (const Failure&) {
  }
  EXPECT_EQ(take_failing_part(state), part(Proc::testread));
  EXPECT_EQ(state.failing_part, 0);
  // Nothing recorded: a failure raised where no scope was left names the current part.
  EXPECT_EQ(take_failing_part(state), part(Proc::los));
}

}  // namespace
}  // namespace scanwerk
