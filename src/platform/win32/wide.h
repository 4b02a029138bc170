// Texts at the Win32 boundary: the program's texts are UTF-8, the API's are UTF-16.
//
// Windows names are sequences of 16-bit units that need not be valid UTF-16 (a lone surrogate
// is a legal name). Such units travel as the three bytes that UTF-8 would give the code point
// (ED A0..BF xx), so that a name listed by the system opens again byte for byte; the display
// shows those bytes in its escaped form, as it does any other invalid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace scanwerk::win32 {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The form of `path` the file API takes for paths of any length: "\\?\" before a full path
// with a drive ("C:\..."), "\\?\UNC\" for a share ("\\server\share\..."). A relative path is
// made full first; a path that already has the prefix, and a bare drive ("D:", which names the
// drive's current folder) are taken as they are.
std::wstring long_path(std::string_view utf8_path);

}  // namespace scanwerk::win32
