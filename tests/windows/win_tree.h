// Real folder trees on the Windows side: a fresh folder below the user's temporary folder (in a
// Wine prefix: on its drive C:), made and removed with the wide API, so names of any length and
// any 16-bit units can be made.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace scanwerk::testing {

class WinTree {
 public:
  WinTree();
  ~WinTree();
  WinTree(const WinTree&) = delete;
  WinTree& operator=(const WinTree&) = delete;

  // The tree's folder as a UTF-8 path ending in "\".
  const std::string& root() const { return root_; }
  std::wstring wide_root() const { return wide_root_; }
  // root + relative (relative with "\" separators), in the "\\?\" form the API takes.
  std::wstring full(const std::wstring& relative) const;
  // A file of `bytes` bytes: byte i is (i * 7 + i / 251) mod 256, so a shifted or repeated
  // block shows. Missing parent folders are made.
  void file(const std::wstring& relative, std::size_t bytes) const;
  void folder(const std::wstring& relative) const;

 private:
  std::string root_;
  std::wstring wide_root_;
};

// The pattern byte at `offset` of the files that WinTree::file makes.
inline unsigned char pattern_byte(std::size_t offset) {
  return static_cast<unsigned char>((offset * 7 + offset / 251) % 256);
}

}  // namespace scanwerk::testing
