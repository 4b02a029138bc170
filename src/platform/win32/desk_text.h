// Texts on their way to the Win32 API: the character cuts of titles and message boxes, and the
// line ends of the clipboard.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// kTitleCharacters, kMessageBoxCharacters.
#include "text/cut.h"

namespace scanwerk::win32 {

// The first `characters` characters of a UTF-8 text, in UTF-16. A character is one valid UTF-8
// sequence or one byte that starts none, so a cut never splits a character.
std::wstring shown_text(std::string_view utf8, std::size_t characters);

// The text in UTF-16 with every line end (CR LF, a lone CR, a lone LF) as CR LF: what Windows
// programs expect on the clipboard.
std::wstring clipboard_text(std::string_view utf8);

}  // namespace scanwerk::win32
