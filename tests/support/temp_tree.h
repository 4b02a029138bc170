// Real folder trees for tests: a fresh folder below the system's temporary folder, filled with
// files and folders, removed again with everything in it (permissions restored first).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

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

// The same for the walk and disk tests, which need links and FIFOs too, compare contents byte by
// byte and make trees of any width and depth. Whatever cannot be made, or removed at the end,
// fails the test.
class Tree {
 public:
  Tree();
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // The tree's folder, ending in "/".
  std::string root() const { return root_ + "/"; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // A file of `bytes` bytes, byte i holding i * 7 mod 251; missing parents are made.
  void file(const std::string& relative, std::size_t bytes) const;
  void folder(const std::string& relative) const;
  void link(const std::string& relative, const std::string& target) const;
  void fifo(const std::string& relative) const;
  void chmod(const std::string& relative, mode_t mode) const;

 private:
  void make_parents(const std::string& relative) const;
  std::string root_;
};

// Names of a folder's entries in the order the system lists them, without "." and "..".
std::vector<std::string> listing(const std::string& folder);

}  // namespace scanwerk::testing
