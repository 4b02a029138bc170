/*
 * Turns the key database into its text form and back, and keeps its keys in a sorted map. Lookup,
 * creation and removal first fold the path they are given, so spellings that differ in ASCII case
 * meet in one entry and a subtree lies in one unbroken run of the map. Writing walks that map in
 * order, which puts parents ahead of their sub-keys. Reading goes line by line, adds keys through
 * the same create function that callers use, and gives up at the first fault. Paths are expected
 * to have passed the validity check before they are folded or created.
 */
#include "shell/folder_menu/registry_database.h"

#include <cstdint>

#include "text/escape.h"

namespace scanwerk {
namespace {

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// Control characters must not stay raw: a line feed inside a value would split its line for
// parse_registry. Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
std::string escape_value(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (is_control(byte)) {
      out += "\\x";
      append_hex(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

// The text between the quotes of @="...", undone; nothing when it is not well formed.
std::optional<std::string> unescape_value(std::string_view quoted) {
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '"' || is_control(static_cast<unsigned char>(c))) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A lone backslash at the end means that the quote the caller cut off was itself escaped, as
    // in @="abc\".
    if (i + 1 >= quoted.size()) return std::nullopt;
    char next = quoted[++i];
    if (next == '\\' || next == '"') {
      out += next;
    } else if (next == 'x' && i + 2 < quoted.size() && hex_value(quoted[i + 1]) >= 0 &&
               hex_value(quoted[i + 2]) >= 0) {
      auto byte =
          static_cast<unsigned char>(hex_value(quoted[i + 1]) * 16 + hex_value(quoted[i + 2]));
      // Only what escape_value writes this way; a NUL never is part of a value.
      if (!is_control(byte) || byte == 0) return std::nullopt;
      out += static_cast<char>(byte);
      // Skips the two digits; the loop's own step then leaves the last one. For \x0a the byte is 0
      // * 16 + 10 = 10.
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

bool valid_key_path(std::string_view path) {
  std::size_t part = 0;
  for (char c : path) {
    if (c == '\\') {
      // Nothing since the last separator: a leading or doubled backslash. The final return catches
      // an empty path and a trailing backslash.
      if (part == 0) return false;
      part = 0;
      continue;
    }
    if (is_control(static_cast<unsigned char>(c))) return false;
    if (++part > kRegistryKeyPartBytes) return false;
  }
  return part > 0;
}

std::string fold_key_path(std::string_view path) {
  std::string folded(path);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (c == '\\') {
      // With the backslash itself (0x5c), "a-b" would sort between "a" and "a\b" and tear the
      // subtree of "a" apart.
      c = '\x01';  // no key name holds a control character
    }
  }
  return folded;
}

const RegistryKey* RegistryDatabase::find(std::string_view path) const {
  auto it = keys_.find(fold_key_path(path));
  return it == keys_.end() ? nullptr : &it->second;
}

void RegistryDatabase::erase_tree(std::string_view path) {
  const std::string folded = fold_key_path(path);
  for (auto it = keys_.lower_bound(folded); it != keys_.end();) {
    // The separator belongs to the prefix, so that erasing "scanwerk" spares "scanwerk2". The
    // first key that does not match ends the subtree.
    if (it->first != folded && !it->first.starts_with(folded + '\x01')) break;
    it = keys_.erase(it);
  }
}

RegistryKey& RegistryDatabase::create(std::string_view path, bool& created) {
  created = false;
  RegistryKey* key = nullptr;
  std::size_t end = 0;
  // For "folder\shell\x" the passes handle "folder", "folder\shell" and the whole path. `key` is
  // the parent from the pass before; map entries do not move on insertion, so the pointer stays
  // good.
  for (;;) {
    end = path.find('\\', end);
    std::string_view prefix = path.substr(0, end);
    // A parent keeps the spelling it already has; a new one takes the spelling of `path`.
    auto [it, inserted] = keys_.try_emplace(fold_key_path(prefix), RegistryKey{});
    if (inserted) {
      std::string spelled;
      // Builds on the parent's stored spelling: with "Folder" present, "folder\shell" is stored as
      // "Folder\shell".
      if (key != nullptr) spelled = key->path + "\\";
      std::size_t start = prefix.rfind('\\');
      spelled += prefix.substr(start == std::string_view::npos ? 0 : start + 1);
      it->second.path = spelled;
      created = true;
    }
    key = &it->second;
    if (end == std::string_view::npos) break;
    ++end;
  }
  return *key;
}

std::string format_registry(const RegistryDatabase& database) {
  std::string text(kRegistryHeader);
  text +=
      "\n; Registration database of Scanwerk: keys below HKEY_CLASSES_ROOT with their "
      "default values.\n";
  for (const auto& [folded, key] : database.keys()) {
    text += "\n[";
    text += kRegistryRootName;
    text += "\\";
    text += key.path;
    text += "]\n";
    // A value that is set but empty is still written, as @="", and so stays distinct from no
    // value.
    if (key.value) {
      text += "@=\"";
      text += escape_value(*key.value);
      text += "\"\n";
    }
  }
  return text;
}

std::optional<RegistryDatabase> parse_registry(std::string_view text, std::string& problem) {
  RegistryDatabase database;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::string section_start = "[" + std::string(kRegistryRootName) + "\\";
  RegistryKey* current = nullptr;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto fault = [&](const std::string& what) {
      problem = "Zeile " + std::to_string(line_number) + ": " + what;
      return std::nullopt;
    };
    if (line_number == 1) {
      if (line != kRegistryHeader) return fault("keine Registrierungsdatenbank von Scanwerk");
      continue;
    }
    if (line.find_first_not_of(" \t") == std::string_view::npos || line.starts_with(';')) {
      continue;
    }
    if (line.starts_with('[')) {
      if (!line.starts_with(section_start) || !line.ends_with(']')) {
        return fault("ein Schlüssel außerhalb von " + std::string(kRegistryRootName));
      }
      // Cuts just the last "]", so a key name may contain that character itself.
      std::string_view path =
          line.substr(section_start.size(), line.size() - section_start.size() - 1);
      if (!valid_key_path(path)) return fault("ein ungültiger Schlüsselname");
      bool created = false;
      current = &database.create(path, created);
      continue;
    }
    // The length check keeps @=" out, whose one quote would pass as both opening and closing and
    // make size() - 4 wrap around.
    if (line.starts_with("@=\"") && line.size() >= 4 && line.ends_with('"')) {
      if (current == nullptr) return fault("ein Wert vor dem ersten Schlüssel");
      // A repeated section, even in other letter case, leads to the same key, so a second value is
      // caught there too.
      if (current->value) return fault("ein zweiter Standardwert für einen Schlüssel");
      auto value = unescape_value(line.substr(3, line.size() - 4));
      if (!value) return fault("ein Wert mit fehlerhaften Anführungszeichen");
      current->value = std::move(*value);
      continue;
    }
    return fault("eine Zeile, die weder Schlüssel noch Standardtextwert ist");
  }
  // Reached with no line read when the text is empty or holds just a byte order mark.
  if (line_number == 0) {
    problem = "die Datei ist leer";
    return std::nullopt;
  }
  return database;
}

}  // namespace scanwerk
