/*
 * Each cut finds a byte offset on a character boundary and copies the text before it. Measuring
 * and cutting by columns apply the same width rule, so a text cut to n columns measures at most n.
 */
#include "text/cut.h"

#include <cstdint>

#include "text/utf8.h"

namespace scanwerk {

namespace {

// A byte that starts no valid sequence arrives as -1, lies in no range and so takes one column.
bool wide(std::int32_t code) {
  return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
         (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
         (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
         (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1FAFF) ||
         (code >= 0x20000 && code <= 0x3FFFD);
}

}  // namespace

std::string first_characters(std::string_view utf8, std::size_t characters) {
  std::size_t offset = 0;
  for (std::size_t n = 0; n < characters && offset < utf8.size(); ++n) {
    next_code_point(utf8, offset);
  }
  return std::string(utf8.substr(0, offset));
}

std::string without_last_character(std::string_view utf8) {
  if (utf8.empty()) return std::string();
  // The last character starts at most three bytes before the end; when no valid sequence from
  // there ends at the end, the last byte is a character of its own.
  std::size_t start = utf8.size() - 1;
  for (std::size_t back = 1; back <= 3 && back <= utf8.size() - 1; ++back) {
    const std::size_t from = utf8.size() - 1 - back;
    std::uint32_t code = 0;
    // The length must match exactly, or an earlier character would be taken for the last: in "a"
    // plus a three-byte character, back = 2 matches 3 and start becomes 1.
    if (utf8_sequence_at(utf8, from, code) == back + 1) {
      start = from;
      break;
    }
  }
  return std::string(utf8.substr(0, start));
}

std::size_t display_width(std::string_view utf8) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < utf8.size();) columns += wide(next_code_point(utf8, i)) ? 2 : 1;
  return columns;
}

std::string cut_to_width(std::string_view utf8, std::size_t columns) {
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < utf8.size()) {
    std::size_t next = end;
    const std::size_t width = wide(next_code_point(utf8, next)) ? 2 : 1;
    // A wide character that would cross the limit is left out whole: two of them in 3 columns give
    // one, using 2.
    if (used + width > columns) break;
    used += width;
    end = next;
  }
  return std::string(utf8.substr(0, end));
}

}  // namespace scanwerk
