// Line ends. The program's texts break lines with CR LF; text that leaves the program on Linux
// breaks them with LF, on Windows with CR LF, and the window's print takes CR as the break and
// ignores LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace scanwerk {

// CR LF and a lone CR become LF; a lone LF stays.
std::string to_lf(std::string_view text);

// CR LF, a lone CR and a lone LF each become CR LF: the line ends Windows programs expect.
std::string to_crlf(std::string_view text);

// Every LF left out: what the window's print draws, where CR alone ends a text line.
std::string without_lf(std::string_view text);

// The lines of a text broken by CR LF, a lone CR or a lone LF. A break at the very end gives no
// empty last line; an empty text gives no line.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace scanwerk
