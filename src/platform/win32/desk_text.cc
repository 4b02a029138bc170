/*
 * Both functions work on the UTF-8 text first, cutting it or changing line ends, and convert to
 * UTF-16 last.
 */
#include "platform/win32/desk_text.h"

#include "platform/win32/wide.h"
#include "text/line_ends.h"

namespace scanwerk::win32 {

std::wstring shown_text(std::string_view utf8, std::size_t characters) {
  return to_wide(first_characters(utf8, characters));
}

std::wstring clipboard_text(std::string_view utf8) {
  return to_wide(to_crlf(utf8));
}

}  // namespace scanwerk::win32
