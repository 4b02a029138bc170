// Real folder trees for tests: a fresh folder below the system's temporary folder, filled with
// files and folders, removed again with everything in it (permissions restored first).
#pragma once

#include <cstddef>
#include <string>

namespace scanwerk::testing {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The tree's folder, without a final "/".
  const std::string& root() const { return root_; }
  // root + "/" + relative.
  std::string path(const std::string& relative) const;
  // A file of `bytes` bytes (a repeating pattern); missing parent folders are made.
  void file(const std::string& relative, std::size_t bytes) const;
  // Appends `bytes` bytes to a file.
  void grow(const std::string& relative, std::size_t bytes) const;
  void folder(const std::string& relative) const;
  // Sets the permission bits of an entry (0755, 0000 ...).
  void chmod(const std::string& relative, unsigned mode) const;

 private:
  std::string root_;
};

}  // namespace scanwerk::testing
