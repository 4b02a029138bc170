// The numbered error log and the error-number table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "state/run_state.h"

namespace scanwerk {

// The constant program text: the procedure-name list, then one "number,text" line per entry of
// the error-number table, every line ending in LF.
const std::string& program_text();

// The most bytes the error log keeps: room for tens of thousands of entries, and a text that
// today's clipboards and mail programs still take whole.
inline constexpr std::size_t kErrorLogLimitBytes = std::size_t{4} << 20;

// Counts one entry, appends "<count>. <text>" CR LF to the error log and sounds the 1-tick
// tone. An entry that would take the log past kErrorLogLimitBytes, and every entry after it, is
// counted but not kept (ErrorState::entries_not_kept). Never fails for a full log.
void add_fehler(RunState& state, const std::string& text);
// The same, with what the entry is about for the run's records (RunState::recorder).
void add_fehler(RunState& state, const std::string& text, const EntryFacts& facts);
// The error log as the report shows it: the kept entries and, when some were not kept, one
// line that says how many ("... und 4.711 weitere Fehler").
std::string error_log_text(RunState& state);
// The text for an error number, "Unbekannte Fehler-Nr." when the table has none.
std::string err(RunState& state, std::int32_t number);
// The same lookup outside any run (before the run state exists).
std::string error_text(std::int32_t number);

// Reads the name at position `index` (from 1) of the procedure-name list.
std::string procedure_name(std::int16_t index);

}  // namespace scanwerk
