// The registration database in memory and its text form.
//
// The file holds keys below HKEY_CLASSES_ROOT with their default values in a form close to the
// shell's .reg export, so that a person can read and edit it:
//
//   SCANWERK REGISTRY 1
//   ; comment lines start with a semicolon
//
//   [HKEY_CLASSES_ROOT\folder\shell\scanwerk]
//   @="Testlesen"
//
// The first line is the header. A section line names a key by its full path; the key's
// default value follows as @="text", in which a backslash is written \\, a double quote \" and
// a control character \xHH (two hexadecimal digits). A key without a value has no @ line.
// Every key's parents are keys too and get sections of their own. Lines end in LF (CR LF is
// read as well); empty lines and comment lines are ignored, and comments are not kept.
// Anything else makes the file damaged: it is reported, never repaired or replaced.
//
// Key names are compared without regard to the case of ASCII letters; a key keeps the spelling
// it was created with. Keys are written in tree order, a parent before its sub-keys.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace scanwerk {

inline constexpr std::string_view kRegistryHeader = "SCANWERK REGISTRY 1";
inline constexpr std::string_view kRegistryRootName = "HKEY_CLASSES_ROOT";
// Longest key name part, and longest file the database may grow to.
inline constexpr std::size_t kRegistryKeyPartBytes = 255;
inline constexpr std::size_t kRegistryFileLimitBytes = std::size_t{16} * 1024 * 1024;

struct RegistryKey {
  std::string path;                  // below HKEY_CLASSES_ROOT, parts joined by "\"
  std::optional<std::string> value;  // the default value, when one is set
};

class RegistryDatabase {
 public:
  const RegistryKey* find(std::string_view path) const;
  // Finds the key or creates it with its missing parents; `created` tells whether any was new.
  // The path must be valid (valid_key_path).
  RegistryKey& create(std::string_view path, bool& created);
  // Removes the key and every key below it.
  void erase_tree(std::string_view path);
  // All keys in tree order, by their folded path.
  const std::map<std::string, RegistryKey>& keys() const { return keys_; }

 private:
  std::map<std::string, RegistryKey> keys_;
};

// A key path: parts of 1 to 255 bytes joined by "\", no empty part, no control character.
bool valid_key_path(std::string_view path);

// The path in its comparing form: ASCII letters in lower case, and the separator below every
// other byte, so that the sort order is tree order.
std::string fold_key_path(std::string_view path);

std::string format_registry(const RegistryDatabase& database);
// The database a file's text describes; nothing, with `problem` naming the first fault, when
// the text is damaged.
std::optional<RegistryDatabase> parse_registry(std::string_view text, std::string& problem);

}  // namespace scanwerk
