#include "text/escape.h"

#include <vector>

#include "text/utf8.h"

namespace scanwerk {

namespace {

void append_escaped(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    out += "\\x";
    append_hex(out, static_cast<unsigned char>(c));
  }
}

enum class Form { kName, kLines };

// True when the visible form of the text from `at` on begins with "x" or a backslash.
bool starts_escape_or_backslash(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  if (text[at] == 'x' || text[at] == '\\') return true;
  std::uint32_t code = 0;
  const std::size_t length = utf8_sequence_at(text, at, code);
  return length == 0 || acts_instead_of_showing(code);
}

std::string escaped(std::string_view text, Form form) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (form == Form::kLines) {
      if (c == '\r') {
        out += '\n';
        i += (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        continue;
      }
      if (c == '\n' || c == '\t' || c == '\\') {
        out += c;
        ++i;
        continue;
      }
    } else if (c == '\\') {
      // Doubled only where what follows it could make it read as an escape ("x", another
      // backslash, or a character shown as "\xHH"): a path's separator on Windows shows as it
      // is.
      out += starts_escape_or_backslash(text, i + 1) ? "\\\\" : "\\";
      ++i;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t length = utf8_sequence_at(text, i, code);
    if (length == 0) {
      append_escaped(out, text.substr(i, 1));
      ++i;
      continue;
    }
    if (acts_instead_of_showing(code)) {
      append_escaped(out, text.substr(i, length));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

// Where the characters of a text begin, and its end.
std::vector<std::size_t> character_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  std::size_t offset = 0;
  while (offset < text.size()) {
    starts.push_back(offset);
    next_code_point(text, offset);
  }
  starts.push_back(text.size());
  return starts;
}

std::size_t character_count(std::string_view utf8) {
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < utf8.size(); ++count) next_code_point(utf8, offset);
  return count;
}

// The last of `starts` whose start of `raw` still fits (`fits` of its visible form). The visible
// form only grows as the start does, so a binary search finds it.
template <typename Fits>
std::size_t longest_fitting_start(std::string_view raw, const std::vector<std::size_t>& starts,
                                  const Fits& fits) {
  std::size_t low = 0;  // starts[0] = 0: the empty start always fits
  std::size_t high = starts.size() - 1;
  while (low < high) {
    const std::size_t middle = (low + high + 1) / 2;
    if (fits(visible_text(raw.substr(0, starts[middle])))) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return starts[low];
}

}  // namespace

std::string visible_start(std::string_view raw, std::size_t characters) {
  std::string whole = visible_text(raw);
  if (character_count(whole) <= characters) return whole;
  const std::size_t end = longest_fitting_start(
      raw, character_starts(raw),
      [&](const std::string& shown) { return character_count(shown) <= characters; });
  return visible_text(raw.substr(0, end));
}

std::string visible_cut(std::string_view raw, std::size_t bytes) {
  std::string whole = visible_text(raw);
  if (whole.size() <= bytes) return whole;
  constexpr std::string_view kMark = "...";
  const std::size_t room = bytes > kMark.size() ? bytes - kMark.size() : 0;
  const std::vector<std::size_t> starts = character_starts(raw);
  const std::size_t head_end = longest_fitting_start(
      raw, starts, [&](const std::string& shown) { return shown.size() <= room / 2; });
  std::string out = visible_text(raw.substr(0, head_end));
  const std::size_t tail_room = room - out.size();
  // The end: the earliest character start from which the rest fits. Dropping characters in
  // front only shortens the visible form, so a binary search finds it here too.
  std::size_t low = 0;
  std::size_t high = starts.size() - 1;
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (starts[middle] >= head_end &&
        visible_text(raw.substr(starts[middle])).size() <= tail_room) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  out += kMark;
  out += visible_text(raw.substr(starts[low]));
  return out;
}

bool acts_instead_of_showing(std::uint32_t code) {
  return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) || code == 0x061C ||
         code == 0x200E || code == 0x200F || code == 0x2028 || code == 0x2029 ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

std::string visible_text(std::string_view raw) {
  return escaped(raw, Form::kName);
}

std::string visible_lines(std::string_view text) {
  return escaped(text, Form::kLines);
}

void append_hex(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace scanwerk
