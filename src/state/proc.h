// The current program part.
//
// The current program part follows the procedure-name list: every procedure of the list opens a
// ProcScope on entry, which sets `proc_index` and gives the caller's value back when the
// procedure returns, on every path. When a scope is left by a failure (platform/failure.h), the
// innermost scope records the part that was running in `failing_part` before it gives the
// caller's value back, so the trap still learns where the failure happened.
#pragma once

#include <cstdint>
#include <exception>

#include "state/run_state.h"

namespace scanwerk {

// Index of each procedure in the procedure-name list.
enum class Proc : std::int16_t {
  los = 1,
  rek_dir = 2,
  rek_fsfirst_next = 3,
  testread = 4,
  grafik = 5,
  py = 6,
  zeit_term = 7,
  punktzahl = 8,
  sec_2_time = 9,
  add_fehler = 10,
  chk_reg = 11,
  Reg_Key_Enter = 12,
  err = 13,
};

class ProcScope {
 public:
  ProcScope(RunState& state, Proc proc)
      : state_(state), saved_(state.proc_index), uncaught_(std::uncaught_exceptions()) {
    state.proc_index = static_cast<std::int16_t>(proc);
  }
  ~ProcScope() {
    if (std::uncaught_exceptions() > uncaught_ && state_.failing_part == 0) {
      state_.failing_part = state_.proc_index;
    }
    state_.proc_index = saved_;
  }
  ProcScope(const ProcScope&) = delete;
  ProcScope& operator=(const ProcScope&) = delete;

 private:
  RunState& state_;
  std::int16_t saved_;
  int uncaught_;
};

// For a trap's handler: the program part in which the caught failure happened, and clears the
// record for the next failure.
inline std::int16_t take_failing_part(RunState& state) {
  std::int16_t part = state.failing_part != 0 ? state.failing_part : state.proc_index;
  state.failing_part = 0;
  return part;
}

}  // namespace scanwerk
