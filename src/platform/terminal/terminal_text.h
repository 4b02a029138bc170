// Texts on their way to a terminal: control characters made visible, line ends, cuts, widths.
// Nothing here holds state; everything works on UTF-8 byte strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace scanwerk::terminal {

// A text as it may reach a terminal. Line breaks become LF (CR LF, a lone CR and a lone LF
// each give one LF); TAB stays. Every other byte below 0x20, DEL (0x7F), the C1 controls
// U+0080 to U+009F and every byte that is not valid UTF-8 become "\xHH", one per byte. Nothing
// left can move the cursor, change colours or retitle the terminal.
std::string terminal_safe(std::string_view text);

// CR LF becomes LF; nothing else changes. For the report on standard output.
std::string lf_line_ends(std::string_view text);

// The first `limit_bytes` bytes of `text`, cut back to the start of a UTF-8 sequence so that no
// character is split.
std::string cut_text(std::string_view text, std::size_t limit_bytes);

// The lines of a text whose line breaks are CR LF, a lone CR or a lone LF. A break at the very
// end gives no empty last line; an empty text gives no line.
std::vector<std::string> split_lines(std::string_view text);

// Columns a (terminal-safe) text takes: one per character, two for the wide East Asian ranges.
std::size_t display_width(std::string_view text);
// The longest start of `text` that takes at most `columns` columns.
std::string cut_to_width(std::string_view text, std::size_t columns);

// Base64 (RFC 4648, with padding), for the terminal's clipboard sequence.
std::string base64(std::string_view bytes);

}  // namespace scanwerk::terminal
