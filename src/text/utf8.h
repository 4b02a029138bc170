// UTF-8: the one rule by which the shown texts, the terminal, the fonts and the file managers'
// entries tell characters apart, and the one encoder of code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scanwerk {

// Length of the well-formed UTF-8 sequence at text[i], with its code point in `code`; 0 when the
// byte there starts none (a stray continuation byte, an overlong form, a surrogate, a code point
// past U+10FFFF, a sequence cut off at the end). Inline: the fonts decode every drawn character.
inline std::size_t utf8_sequence_at(std::string_view text, std::size_t i, std::uint32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) {
    code = c;
    return 1;
  }
  std::size_t length = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
      (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    return 0;
  }
  return length;
}

// One character of `utf8` at `offset`: its code point, or -1 for a byte that starts no valid
// sequence. `offset` moves past it (by one byte for such a byte), so a loop always ends.
inline std::int32_t next_code_point(std::string_view utf8, std::size_t& offset) {
  std::uint32_t code = 0;
  const std::size_t length = utf8_sequence_at(utf8, offset, code);
  if (length == 0) {
    ++offset;
    return -1;
  }
  offset += length;
  return static_cast<std::int32_t>(code);
}

// Appends the UTF-8 form of `code` (at most U+10FFFF; a surrogate is written in its three bytes,
// which no decoder here accepts back).
void append_utf8(std::string& out, std::uint32_t code);

}  // namespace scanwerk
