// Real folder trees for the walk and disk tests, the order in which the system lists them, and
// a disk service over the POSIX one that journals what the walk asks of it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/posix_services.h"
#include "platform/services.h"
#include "state/run_state.h"
#include "support/scripted.h"

namespace scanwerk::testing {

// A fresh folder below /tmp, removed with everything in it (permissions restored first).
class Tree {
 public:
  Tree() {
    char name[] = "/tmp/scanwerk-engine-XXXXXX";
    if (mkdtemp(name) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = name;
  }
  ~Tree() {
    std::string command = "chmod -R u+rwX '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << root_;
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // The tree's folder, ending in "/".
  std::string root() const { return root_ + "/"; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // A file of `bytes` bytes, byte i holding i * 7 mod 251; missing parents are made.
  void file(const std::string& relative, std::size_t bytes) const {
    make_parents(relative);
    int fd = open(path(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << relative;
    std::vector<unsigned char> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(i * 7 % 251);
    ASSERT_EQ(write(fd, data.data(), bytes), static_cast<ssize_t>(bytes));
    close(fd);
  }
  void folder(const std::string& relative) const { make_parents(relative + "/x"); }
  void link(const std::string& relative, const std::string& target) const {
    make_parents(relative);
    ASSERT_EQ(symlink(target.c_str(), path(relative).c_str()), 0) << relative;
  }
  void fifo(const std::string& relative) const {
    make_parents(relative);
    ASSERT_EQ(mkfifo(path(relative).c_str(), 0644), 0) << relative;
  }
  void chmod(const std::string& relative, mode_t mode) const {
    ASSERT_EQ(::chmod(path(relative).c_str(), mode), 0) << relative;
  }

 private:
  void make_parents(const std::string& relative) const {
    for (std::size_t at = relative.find('/'); at != std::string::npos;
         at = relative.find('/', at + 1)) {
      mkdir(path(relative.substr(0, at)).c_str(), 0755);
    }
  }
  std::string root_;
};

// Names of a folder's entries in the order readdir gives them, without "." and "..".
inline std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// The order a depth-first walk meets a tree, from readdir: a folder's files in listing order,
// then each sub-folder with its subtree in listing order. Links are never followed.
struct WalkOrder {
  std::vector<std::string> files;    // every non-folder entry, full path
  std::vector<std::string> folders;  // every folder below the start, full path ending in "/"
};

inline void walk_order(const std::string& folder, WalkOrder& order) {
  std::vector<std::string> subfolders;
  for (const std::string& name : listing(folder)) {
    struct stat info;
    if (lstat((folder + name).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      subfolders.push_back(name);
    } else {
      order.files.push_back(folder + name);
    }
  }
  for (const std::string& name : subfolders) {
    order.folders.push_back(folder + name + "/");
    walk_order(folder + name + "/", order);
  }
}

inline WalkOrder walk_order(const std::string& start) {
  WalkOrder order;
  walk_order(start, order);
  return order;
}

// A disk service over the POSIX disk that journals listings, opens, reads and closes, and lets a
// test act before an open and before every read.
class JournalingDisk : public DiskService {
 public:
  JournalingDisk() : inner_(make_posix_disk()) {}

  std::vector<std::string> listed;  // patterns of find_first
  std::vector<std::string> opened;  // paths of open_read
  std::vector<std::int64_t> reads;  // lengths asked of read
  int closes = 0;
  // Called before the file is opened; may change the file or throw.
  std::function<void(const std::string& path)> before_open;
  // Called before a read with its index in the file (from 0); may throw.
  std::function<void(int block)> before_read;
  // When it answers true for a pattern, the listing fails without asking the disk.
  std::function<bool(const std::string& pattern)> refuse_listing;

  int find_first(const std::string& pattern, std::uint8_t mask) override {
    listed.push_back(pattern);
    if (refuse_listing && refuse_listing(pattern)) return 3;
    return inner_->find_first(pattern, mask);
  }
  int find_next() override { return inner_->find_next(); }
  const SearchRecord& search_record() const override { return inner_->search_record(); }
  bool folder_exists(const std::string& path) override { return inner_->folder_exists(path); }
  void open_read(const std::string& path) override {
    opened.push_back(path);
    block_ = 0;
    if (before_open) before_open(path);
    inner_->open_read(path);
  }
  std::int64_t read(std::span<std::byte> dest) override {
    reads.push_back(static_cast<std::int64_t>(dest.size()));
    if (before_read) before_read(block_);
    ++block_;
    return inner_->read(dest);
  }
  void close() override {
    ++closes;
    inner_->close();
  }

 private:
  std::unique_ptr<DiskService> inner_;
  int block_ = 0;
};

}  // namespace scanwerk::testing
