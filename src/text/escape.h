// Texts made safe to show: nothing in a name or a message can steer a terminal, forge a line of
// a report, reorder how a path is shown, or be taken for an escape it is not.
//
// The visible form: every byte that is not valid UTF-8, and every byte of a character that
// would act instead of showing, becomes "\xHH" (upper-case hex). Such characters are the C0
// controls, DEL, the C1 controls U+0080 to U+009F, the line and paragraph separators U+2028
// and U+2029, and the bidirectional controls U+061C, U+200E, U+200F, U+202A to U+202E and
// U+2066 to U+2069.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace scanwerk {

// A name or path as it may be shown: everything above in the visible form, line breaks and TAB
// included. A backslash before "x" or before another backslash is shown as "\\", so that a name
// holding the four characters "\x0A" reads differently from one holding a line feed; any other
// backslash (a path's separator on Windows) shows as it is.
std::string visible_text(std::string_view raw);

// The visible form of the longest start of `raw` (whole characters of it) whose visible form has
// at most `characters` characters: cut where the raw text may be cut, so never inside an escape.
std::string visible_start(std::string_view raw, std::size_t characters);

// The visible form of `raw` in at most `bytes` bytes (at least 3): whole where it fits, else the
// visible forms of its start and its end around "...", each as long as the room allows and cut on
// whole characters of the raw text, so that no character and no escape is split.
std::string visible_cut(std::string_view raw, std::size_t bytes);

// A text of lines (a message, a report, a prompt) as it may reach a terminal: CR LF, a lone CR
// and a lone LF each become one LF, TAB stays, everything else above in the visible form. A
// backslash stays as it is: the names in such a text were made visible already.
std::string visible_lines(std::string_view text);

// True for a code point that visible_text shows escaped.
bool acts_instead_of_showing(std::uint32_t code);

// Appends the two upper-case hex digits of `byte`.
void append_hex(std::string& out, unsigned char byte);
// The value of a hex digit of either case, or -1.
int hex_value(char c);

}  // namespace scanwerk
