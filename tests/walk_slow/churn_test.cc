// Whole runs of the program on a tree that changes while both passes read it: folders and files
// are created, renamed, moved and removed all the time (at most a few thousand folders, files up
// to 20 KB). Every run must end with its report; a hang is caught by a timeout and fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_tree.h"

namespace scanwerk {
namespace {

using testing::Tree;

// The folders of the fixed part of the tree: `width` sub-folders per folder, `depth` levels, a
// few small files in each.
void grow_tree(const Tree& tree, const std::string& at, int depth, std::vector<std::string>& homes,
               std::mt19937& random) {
  homes.push_back(at);
  for (int f = 0; f < 6; ++f) {
    tree.file(at + "f" + std::to_string(f), 1 + random() % 20000);
  }
  if (depth == 0) return;
  for (int d = 0; d < 4; ++d) {
    const std::string folder = at + "d" + std::to_string(d) + "/";
    tree.folder(folder);
    grow_tree(tree, folder, depth - 1, homes, random);
  }
}

// Changes the tree until `stop`: entries of its own (names beginning with "c") are created in
// the fixed folders, renamed, moved between them and removed again; its folders are empty or
// hold one file.
class Churn {
 public:
  Churn(const Tree& tree, std::vector<std::string> homes, unsigned seed)
      : tree_(tree), homes_(std::move(homes)), random_(seed) {}

  void run(const std::atomic<bool>& stop) {
    while (!stop) {
      step();
      // A bounded rate of change: some thousands of changes a second.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

 private:
  struct Own {
    std::size_t home;
    std::string name;
    bool folder;
  };

  std::string path(const Own& own) const { return tree_.path(homes_[own.home] + own.name); }

  void step() {
    const unsigned choice = random_() % 100;
    const std::size_t home = random_() % homes_.size();
    if (choice < 30 && files_ < 20000) {
      Own own{home, "cf" + std::to_string(next_++), false};
      const int fd = open(path(own).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) return;
      const std::string data(1 + random_() % 20000, 'x');
      if (write(fd, data.data(), data.size()) < 0) std::perror("churn write");
      close(fd);
      owns_.push_back(own);
      ++files_;
    } else if (choice < 45 && folders_ < 3000) {
      Own own{home, "cd" + std::to_string(next_++), true};
      if (mkdir(path(own).c_str(), 0755) != 0) return;
      if (random_() % 2 == 0) {
        const int fd = open((path(own) + "/x").c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd >= 0) {
          if (write(fd, "12345", 5) < 0) std::perror("churn write");
          close(fd);
        }
      }
      owns_.push_back(own);
      ++folders_;
    } else if (choice < 75 && !owns_.empty()) {
      Own& own = owns_[random_() % owns_.size()];
      Own moved{random_() % 4 == 0 ? home : own.home,
                "c" + std::string(own.folder ? "d" : "f") + std::to_string(next_++), own.folder};
      if (rename(path(own).c_str(), path(moved).c_str()) == 0) own = moved;
    } else if (!owns_.empty()) {
      const std::size_t at = random_() % owns_.size();
      const Own own = owns_[at];
      if (own.folder) {
        unlink((path(own) + "/x").c_str());
        if (rmdir(path(own).c_str()) != 0) return;
        --folders_;
      } else {
        if (unlink(path(own).c_str()) != 0) return;
        --files_;
      }
      owns_[at] = owns_.back();
      owns_.pop_back();
    }
  }

  const Tree& tree_;
  const std::vector<std::string> homes_;
  std::mt19937 random_;
  std::vector<Own> owns_;
  int files_ = 0;
  int folders_ = 0;
  std::uint64_t next_ = 0;
};

// The program, unattended on the terminal, ended with SIGKILL after `timeout_s` seconds: its
// exit status, 137 when it had to be killed (timeout(1) then ends by the same signal).
int run_with_timeout(const std::string& folder, int timeout_s) {
  const std::string command = "SCANWERK_UI=terminal exec timeout -s KILL " +
                              std::to_string(timeout_s) + " '" + std::getenv("SCANWERK_BINARY") +
                              "' '" + folder + "' </dev/null >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Regression: one run in about fifteen hung for good in the read-ahead (the walk waited for a
// helper's file that no helper was at any more), and a stop signal did not end it.
TEST(WalkSlow, ATreeThatChangesWhileItIsReadEndsEveryRunWithItsReport) {
  if (std::getenv("SCANWERK_BINARY") == nullptr) GTEST_SKIP() << "SCANWERK_BINARY not set";
  Tree tree;
  std::vector<std::string> homes;
  std::mt19937 random(7);
  grow_tree(tree, "", 4, homes, random);
  std::atomic<bool> stop{false};
  Churn first(tree, homes, 1);
  Churn second(tree, homes, 2);
  std::thread churning_first([&] { first.run(stop); });
  std::thread churning_second([&] { second.run(stop); });
  for (int run = 0; run < 40; ++run) {
    // 0: no error; 1: errors logged (entries that vanished between listing and open).
    const int status = run_with_timeout(tree.root(), 60);
    EXPECT_TRUE(status == 0 || status == 1) << "run " << run << ": status " << status;
    if (status != 0 && status != 1) break;
  }
  stop = true;
  churning_first.join();
  churning_second.join();
}

}  // namespace
}  // namespace scanwerk
