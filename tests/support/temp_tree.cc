/*
 * Builds real folder trees for tests in a fresh temporary folder and removes them when the object
 * goes. The two classes differ in how they report trouble: TempTree throws, while Tree records a
 * test failure and lets the code go on. They also clean up differently, TempTree through the
 * filesystem library and Tree through rm. Both first give the owner's permissions back, since
 * tests may have locked folders.
 */
#include "support/temp_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // The letters start again with every chunk: byte 65535 is "p" (65535 % 26 = 15) and byte 65536
  // is "a" again.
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
  // Errors go into a code instead of being thrown, because a destructor calls this.
  std::error_code error;
  // Done before the listing, which needs these permissions itself.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Links are not followed, so that folders outside the tree keep their permissions.
    if (it->is_directory(error) && !it->is_symlink(error)) restore_permissions(it->path());
  }
}

// A fresh folder below TMPDIR (or /tmp); empty when none could be made.
std::string make_temp_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string templ =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/scanwerk-test-XXXXXX";
  // mkdtemp writes the real name over the X's, so `templ` holds the folder made.
  if (mkdtemp(templ.data()) == nullptr) return "";
  return templ;
}

// Removes the folder with everything in it. rm walks by descriptors: trees of any depth, paths
// longer than PATH_MAX, and a hundred thousand folders in a fraction of the library's time.
bool remove_by_rm(const std::string& root) {
  // The ";" lets rm run even when chmod fails, and the result is then rm's alone. The capital X
  // adds the search right to folders without making plain files executable.
  const std::string command = "chmod -R u+rwX '" + root + "' 2>/dev/null; rm -rf '" + root + "'";
  return std::system(command.c_str()) == 0;
}

}  // namespace

TempTree::TempTree() : root_(make_temp_folder()) {
  if (root_.empty()) throw std::runtime_error("mkdtemp failed");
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
  // An empty name means the tree's own root.
  const std::string target = relative.empty() ? root_ : path(relative);
  if (::chmod(target.c_str(), static_cast<mode_t>(mode)) != 0) {
    throw std::runtime_error("chmod failed for " + target);
  }
}

Tree::Tree() : root_(make_temp_folder()) {
  // A constructor cannot use ASSERT, which returns from the function. The root stays empty then,
  // and the destructor skips the removal.
  if (root_.empty()) ADD_FAILURE() << "mkdtemp failed";
}

Tree::~Tree() {
  if (!root_.empty() && !remove_by_rm(root_)) ADD_FAILURE() << "could not remove " << root_;
}

void Tree::file(const std::string& relative, std::size_t bytes) const {
  make_parents(relative);
  const int fd = ::open(path(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A failed ASSERT leaves only this method; the calling test runs on, marked as failed.
  ASSERT_GE(fd, 0) << relative;
  std::vector<unsigned char> data(bytes);
  // 251 is a prime, so the bytes repeat only every 251 places, out of step with blocks of a power
  // of two: data read from a wrong block shows.
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(i * 7 % 251);
  const ssize_t written = ::write(fd, data.data(), bytes);
  ::close(fd);
  ASSERT_EQ(written, static_cast<ssize_t>(bytes)) << relative;
}

void Tree::folder(const std::string& relative) const {
  // make_parents creates what stands before each "/", so the added "/x" makes the last folder too,
  // while x itself is never created.
  make_parents(relative + "/x");
}

void Tree::link(const std::string& relative, const std::string& target) const {
  make_parents(relative);
  ASSERT_EQ(::symlink(target.c_str(), path(relative).c_str()), 0) << relative;
}

void Tree::fifo(const std::string& relative) const {
  make_parents(relative);
  ASSERT_EQ(::mkfifo(path(relative).c_str(), 0644), 0) << relative;
}

void Tree::chmod(const std::string& relative, mode_t mode) const {
  ASSERT_EQ(::chmod(path(relative).c_str(), mode), 0) << relative;
}

void Tree::make_parents(const std::string& relative) const {
  // For "a/b/c" this makes "a" and then "a/b". A folder that already exists just makes mkdir fail,
  // which is ignored.
  for (std::size_t at = relative.find('/'); at != std::string::npos;
       at = relative.find('/', at + 1)) {
    ::mkdir(path(relative.substr(0, at)).c_str(), 0755);
  }
}

std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened gives the same empty list as an empty one.
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // The names come in the order readdir gives, which is not sorted.
  return names;
}

}  // namespace scanwerk::testing
