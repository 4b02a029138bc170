// Texts on their way to a terminal.
#include "platform/terminal/terminal_text.h"

#include <cstdint>

#include "platform/text/utf8.h"

namespace scanwerk::terminal {

namespace {

// The byte comes in unsigned so that the shift gives a table index from 0 to 15: 0x1B becomes
// "\x1B", 0xC2 becomes "\xC2".
void append_escaped(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// A zero code passes none of these ranges. Callers still check the sequence length first, since a
// failed decode can leave a partial value in the code.
bool wide(std::uint32_t code) {
  return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
         (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
         (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
         (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1FAFF) ||
         (code >= 0x20000 && code <= 0x3FFFD);
}

}  // namespace

// Works from left to right. Line breaks and TAB are settled before decoding, because the control
// test further down would otherwise escape them too.
std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out += '\n';
      i += (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c == '\n' || c == '\t') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t length = utf8_sequence_at(text, i, code);
    if (length == 0) {
      // Only this one byte is given up; decoding starts afresh at the next, so a valid character
      // right after a stray byte is kept.
      append_escaped(out, c);
      ++i;
    } else if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F)) {
      // A C1 control takes two bytes in UTF-8, and each is escaped: U+0085 arrives as C2 85 and
      // leaves as "\xC2\x85".
      for (std::size_t k = 0; k < length; ++k) {
        append_escaped(out, static_cast<unsigned char>(text[i + k]));
      }
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string lf_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the CR is skipped here; the next round copies its LF. A CR with no LF after it stays,
    // unlike in terminal_safe.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string cut_text(std::string_view text, std::size_t limit_bytes) {
  if (text.size() <= limit_bytes) return std::string(text);
  std::size_t end = limit_bytes;
  // Back up over continuation bytes to the start of the sequence the cut would split, as long
  // as that sequence does not end exactly at the limit.
  std::size_t start = end;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
    --start;
  }
  if (start != end) {
    // With "ab€" (61 62 E2 82 AC) and a limit of 4, start walks from 4 back to 2. The sequence
    // there is 3 bytes long and would end at 5, past the limit, so the result is "ab". Where no
    // valid sequence starts, the cut stays at the limit.
    std::uint32_t code = 0;
    const std::size_t length = utf8_sequence_at(text, start, code);
    if (length != 0 && start + length > end) end = start;
  }
  return std::string(text.substr(0, end));
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  // True while characters have come since the last break. It decides whether a rest without a
  // break becomes a last line: "a\n\nb" gives "a", "" and "b", "a\n" only "a".
  bool open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      // A moved-from string has an unspecified value, so it is emptied before the next line
      // collects in it.
      line.clear();
      open = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    line += c;
    open = true;
  }
  if (open) lines.push_back(std::move(line));
  return lines;
}

std::size_t display_width(std::string_view text) {
  std::size_t columns = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t code = 0;
    const std::size_t length = utf8_sequence_at(text, i, code);
    columns += (length != 0 && wide(code)) ? 2 : 1;
    // A length of 0 must still advance by one byte, or the loop would never end.
    i += length == 0 ? 1 : length;
  }
  return columns;
}

std::string cut_to_width(std::string_view text, std::size_t columns) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t code = 0;
    const std::size_t length = utf8_sequence_at(text, i, code);
    const std::size_t step = length == 0 ? 1 : length;
    const std::size_t width = (length != 0 && wide(code)) ? 2 : 1;
    // A two-column character that would cross the limit is left out whole, so the result can be a
    // column short: two wide characters cut to 3 columns leave one, 2 columns wide.
    if (used + width > columns) break;
    used += width;
    i += step;
  }
  return std::string(text.substr(0, i));
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each group of three bytes begun: 4 bytes need 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) {
    // Through unsigned char first: where char is signed, a byte from 0x80 up would otherwise set
    // the high bits and spoil the group.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t group = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing low bytes count as zero: "M" (0x4D) gives the indexes 19 and 16, hence "TQ==".
    const std::uint32_t group = at(i) << 16;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t group = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace scanwerk::terminal
