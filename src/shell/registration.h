// The folder context-menu entry "Testlesen".
#pragma once

#include <cstdint>
#include <string>

#include "state/run_state.h"

namespace scanwerk {

// Registers the verb when the start path is the program's own executable (shell/folder_verb.h),
// confirms it and ends the program; returns otherwise.
void chk_reg(RunState& state);
// Writes one key with its default value: -1 when written, 0 otherwise.
std::int32_t Reg_Key_Enter(RunState& state, const std::string& key_path, const std::string& value);

}  // namespace scanwerk
