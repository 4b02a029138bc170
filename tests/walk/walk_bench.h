// Walks over real trees: the order in which a depth-first walk meets a tree, a disk service over
// the POSIX one that journals what the walk asks of it, and a run state set up for walks.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/posix_services.h"
#include "platform/services.h"
#include "state/run_state.h"
#include "support/scripted.h"
#include "support/temp_tree.h"
#include "walk/walk.h"

namespace scanwerk::testing {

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
  explicit JournalingDisk(PosixDiskOptions options = {}) : inner_(make_posix_disk(options)) {}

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

  TreeStart hold_tree(const std::string& folder) override { return inner_->hold_tree(folder); }
  void release_tree() override { inner_->release_tree(); }
  void walk_begins(bool reading_pass) override { inner_->walk_begins(reading_pass); }
  void walk_ended() override { inner_->walk_ended(); }
  using DiskService::find_first;
  int find_first(const std::string& pattern, std::uint8_t mask, const EntryId& listed_as) override {
    listed.push_back(pattern);
    if (refuse_listing && refuse_listing(pattern)) return 3;
    return inner_->find_first(pattern, mask, listed_as);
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

// A run state over the journaling disk, set up as the run sets it up before its passes; the
// clock stands still unless a test moves it, so no graph step happens unless a test wants one.
struct WalkBench {
  ScriptedFrontend frontend;
  JournalingDisk disk;
  ScriptedClock clock;  // not the desk's: the tones of error entries do not move it
  RunState state{Services{disk, clock, frontend.window, frontend.desk, frontend.registry}};

  explicit WalkBench(PosixDiskOptions options = {}) : disk(options) {
    state.run.line_break = "\r\n";
    state.read.read_block_size_bytes = kReadBlockSizeBytes;
    state.read.read_buffer.assign(kReadBufferBytes, std::byte{0});
    state.walk.dta_stack.assign(kDtaStackInitialBytes, 0);
  }

  void counting_pass(const std::string& start) {
    state.walk.reading_pass = false;
    rek_dir_checked(start);
  }
  // The resets between the passes, then the reading pass.
  void reading_pass(const std::string& start) {
    state.walk.folder_count = 0;
    state.walk.file_count = 0;
    state.errors.error_log.clear();
    state.errors.error_count = 0;
    state.errors.entries_not_kept = 0;
    state.walk.reading_pass = true;
    rek_dir_checked(start);
  }
  // A walk, and what every walk leaves behind.
  void rek_dir_checked(const std::string& start) {
    state.proc_index = 0;
    rek_dir(state, start);
    EXPECT_EQ(state.proc_index, 0);
    EXPECT_EQ(state.failing_part, 0);
    EXPECT_EQ(state.walk.read_buffer_address, nullptr);
    EXPECT_EQ(state.walk.dta_stack_pointer, 0u);
  }

  // The error log split into its entries, numbers and CR LF removed.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    const std::string& log = state.errors.error_log;
    for (std::size_t at = 0; at < log.size();) {
      std::size_t end = log.find("\r\n", at);
      std::string line = log.substr(at, end - at);
      out.push_back(line.substr(line.find(". ") + 2));
      at = end + 2;
    }
    return out;
  }
};

}  // namespace scanwerk::testing
