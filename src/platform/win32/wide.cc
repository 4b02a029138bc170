#include "platform/win32/wide.h"

#include <windows.h>

#include <cstdint>

#include "text/utf8.h"

namespace scanwerk::win32 {

namespace {

// The code point of a UTF-8 sequence at `at`, or -1 when the bytes there are not one (a lone
// surrogate's three bytes count as one: they are how such names travel).
long decode(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  int length = 0;
  long code = 0;
  long smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, smallest = 0x10000;
  } else {
    return -1;
  }
  if (at + static_cast<std::size_t>(length) > text.size()) return -1;
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(at + static_cast<std::size_t>(i));
    if ((next & 0xC0) != 0x80) return -1;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < smallest || code > 0x10FFFF) return -1;
  at += static_cast<std::size_t>(length);
  return code;
}

// True when `path` has "/" separators or "." or ".." parts, which the "\\?\" form would take
// as names.
bool needs_normalising(std::wstring_view path) {
  if (path.find(L'/') != std::wstring_view::npos) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(L'\\', start);
    const std::wstring_view part =
        path.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start);
    if (part == L"." || part == L"..") return true;
    if (end == std::wstring_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const long code = decode(utf8, at);
    if (code < 0) {
      // A byte that begins no sequence: the replacement character, as the system's own
      // conversion would give.
      out += static_cast<wchar_t>(0xFFFD);
      ++at;
    } else if (code >= 0x10000) {
      const unsigned long rest = static_cast<unsigned long>(code) - 0x10000;
      out += static_cast<wchar_t>(0xD800 + (rest >> 10));
      out += static_cast<wchar_t>(0xDC00 + (rest & 0x3FF));
    } else {
      out += static_cast<wchar_t>(code);
    }
  }
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t at = 0; at < wide.size(); ++at) {
    const unsigned long unit = static_cast<std::uint16_t>(wide[at]);
    if (unit >= 0xD800 && unit < 0xDC00 && at + 1 < wide.size()) {
      const unsigned long low = static_cast<std::uint16_t>(wide[at + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++at;
        continue;
      }
    }
    append_utf8(out, unit);  // a lone surrogate too, in its three bytes
  }
  return out;
}

std::wstring long_path(std::string_view utf8_path) {
  std::wstring path = to_wide(utf8_path);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  if (path.size() == 2 && path[1] == L':') return path;
  const bool drive_path = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
  const bool share_path = path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
  if ((!drive_path && !share_path) || needs_normalising(path)) {
    // Relative, rooted on the current drive, or with parts that only the system's own
    // conversion resolves: it makes the path full, with the rules it applies without the
    // prefix.
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return path;
    full.resize(written);
    // A final separator that the relative form had stays: it makes the difference between a
    // folder and a name.
    path = std::move(full);
  }
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
    return L"\\\\?\\UNC\\" + path.substr(2);
  }
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
  return path;
}

}  // namespace scanwerk::win32
