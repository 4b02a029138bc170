#include "support/temp_tree.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace scanwerk::testing {

namespace fs = std::filesystem;

namespace {

void append_pattern(const std::string& path, std::size_t bytes, std::ios::openmode mode) {
  std::ofstream out(path, std::ios::binary | mode);
  if (!out) throw std::runtime_error("cannot write " + path);
  std::vector<char> chunk(65536);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
  while (bytes > 0) {
    const std::size_t n = bytes < chunk.size() ? bytes : chunk.size();
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    bytes -= n;
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Gives every folder below `folder` its owner's permissions back, so that the tree can go.
void restore_permissions(const fs::path& folder) {
  std::error_code error;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) restore_permissions(it->path());
  }
}

}  // namespace

TempTree::TempTree() {
  const char* base = std::getenv("TMPDIR");
  std::string templ =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/scanwerk-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
}

TempTree::~TempTree() {
  restore_permissions(root_);
  std::error_code error;
  fs::remove_all(root_, error);
}

std::string TempTree::path(const std::string& relative) const {
  return root_ + "/" + relative;
}

void TempTree::file(const std::string& relative, std::size_t bytes) const {
  fs::create_directories(fs::path(path(relative)).parent_path());
  append_pattern(path(relative), bytes, std::ios::trunc);
}

void TempTree::grow(const std::string& relative, std::size_t bytes) const {
  append_pattern(path(relative), bytes, std::ios::app);
}

void TempTree::folder(const std::string& relative) const {
  fs::create_directories(path(relative));
}

void TempTree::chmod(const std::string& relative, unsigned mode) const {
  const std::string target = relative.empty() ? root_ : path(relative);
  if (::chmod(target.c_str(), static_cast<mode_t>(mode)) != 0) {
    throw std::runtime_error("chmod failed for " + target);
  }
}

}  // namespace scanwerk::testing
