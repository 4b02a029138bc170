#include "platform/win32/desk_text.h"

#include <cstdint>

#include "platform/text/utf8.h"
#include "platform/win32/wide.h"

namespace scanwerk::win32 {

std::wstring shown_text(std::string_view utf8, std::size_t characters) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < utf8.size() && count < characters; ++count) {
    std::uint32_t code = 0;
    const std::size_t length = utf8_sequence_at(utf8, end, code);
    end += length == 0 ? 1 : length;
  }
  return to_wide(utf8.substr(0, end));
}

std::wstring clipboard_text(std::string_view utf8) {
  std::string lines;
  lines.reserve(utf8.size() + utf8.size() / 32);
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c == '\r') {
      lines += "\r\n";
      if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      lines += "\r\n";
    } else {
      lines += c;
    }
  }
  return to_wide(lines);
}

}  // namespace scanwerk::win32
