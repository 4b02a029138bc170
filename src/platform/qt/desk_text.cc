/*
 * Cuts UTF-8 text by characters and normalizes line ends, working byte by byte so that malformed
 * input passes through instead of failing.
 */
#include "platform/qt/desk_text.h"

#include <cstdint>

namespace scanwerk {

namespace {

// Length of the valid UTF-8 sequence at `offset`, or 1 for a byte that does not start one.
std::size_t sequence_length(std::string_view text, std::size_t offset) {
  const auto lead = static_cast<std::uint8_t>(text[offset]);
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead < 0x80) return 1;
  // C0 and C1 could only start overlong two-byte forms, so the range check at the end needs no
  // case for length 2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 1;
  }
  // A sequence cut short by the end of the text counts byte by byte; this also keeps the reads
  // below in bounds.
  if (offset + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[offset + i]);
    if ((next & 0xC0u) != 0x80u) return 1;
    // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    code = (code << 6) | (next & 0x3Fu);
  }
  // Overlong forms, surrogates and values past U+10FFFF are no characters.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 1;
  }
  return length;
}

}  // namespace

std::string first_characters(std::string_view utf8, std::size_t characters) {
  std::size_t offset = 0;
  for (std::size_t n = 0; n < characters && offset < utf8.size(); ++n) {
    // Advances by at least 1 and never past the end, so a short text comes back whole.
    offset += sequence_length(utf8, offset);
  }
  return std::string(utf8.substr(0, offset));
}

std::string to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // Skips the LF of a pair: "a\r\n\r" becomes "a\n\n".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace scanwerk
