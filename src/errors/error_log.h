// The numbered error log and the error-number table.
#pragma once

#include <cstdint>
#include <string>

#include "state/run_state.h"

namespace scanwerk {

// The constant program text: the procedure-name list, then one "number,text" line per entry of
// the error-number table, every line ending in LF.
const std::string& program_text();

// Appends "<count>. <text>" CR LF to the error log and sounds the 1-tick tone. Fails with 14 and
// appends nothing when the log would pass 32,760 bytes.
void add_fehler(RunState& state, const std::string& text);
// The text for an error number, "Unbekannte Fehler-Nr." when the table has none.
std::string err(RunState& state, std::int32_t number);

// Reads the name at position `index` (from 1) of the procedure-name list.
std::string procedure_name(std::int16_t index);

}  // namespace scanwerk
