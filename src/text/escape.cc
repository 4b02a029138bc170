#include "text/escape.h"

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

}  // namespace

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
