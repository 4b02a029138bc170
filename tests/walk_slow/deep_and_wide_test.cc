// The walk over the deepest trees it is built for, as whole runs of the program: minutes of work,
// labelled slow. The widest, one folder of 100,000 sub-folders, is Walk.HundredThousandSubfolders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_tree.h"

namespace scanwerk {
namespace {

using testing::Tree;

struct Outcome {
  int exit_status = -1;
  std::string report;  // standard output
};

// The program, unattended on the terminal, with the stack limited to 2 MiB.
Outcome run_with_small_stack(const std::string& folder) {
  const char* binary = std::getenv("SCANWERK_BINARY");
  Outcome outcome;
  if (binary == nullptr) return outcome;
  const std::string command = "ulimit -s 2048 && SCANWERK_UI=terminal exec '" +
                              std::string(binary) + "' '" + folder + "' </dev/null 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    outcome.report.append(buffer, got);
  }
  const int status = pclose(pipe);
  if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
  return outcome;
}

// `levels` nested folders named "d" below the tree's root, a file of 7 bytes at the bottom.
void nest(const Tree& tree, int levels) {
  int fd = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < levels; ++level) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
  }
  int file = openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(file, "1234567", 7), 7);
  close(file);
  close(fd);
}

// 16,000 levels are walked to the bottom; of 100,000 the walk stops where the path passes the
// text limit, with one entry, and still ends with its report. Regression: the program crashed
// (status 139) under a 2 MiB stack.
TEST(WalkSlow, DeepTreesUnderATwoMebibyteStack) {
  if (std::getenv("SCANWERK_BINARY") == nullptr) GTEST_SKIP() << "SCANWERK_BINARY not set";
  {
    Tree tree;
    nest(tree, 16000);
    const Outcome outcome = run_with_small_stack(tree.root());
    EXPECT_EQ(outcome.exit_status, 0) << outcome.report;
    EXPECT_NE(outcome.report.find("7 Bytes"), std::string::npos) << outcome.report;
    EXPECT_NE(outcome.report.find("16000 Ordner"), std::string::npos) << outcome.report;
  }
  {
    Tree tree;
    nest(tree, 100000);
    const Outcome outcome = run_with_small_stack(tree.root());
    EXPECT_EQ(outcome.exit_status, 1) << outcome.report.substr(0, 2000);
    // One entry (the report may show the log more than once), for the cut path.
    const auto count = [&](const std::string& text) {
      int n = 0;
      for (std::size_t at = outcome.report.find(text); at != std::string::npos;
           at = outcome.report.find(text, at + 1)) {
        ++n;
      }
      return n;
    };
    // The entry shows the path's beginning and end around "...", cut inside the chain of "d".
    EXPECT_GT(count("/d/d/...d/d/"), 0) << outcome.report.substr(0, 2000);
    EXPECT_EQ(count("ist kein lesbares"), count("/d/d/ ist kein lesbares Verzeichnis!"));
    EXPECT_EQ(count("ist kein lesbares"), count("..."));
    EXPECT_EQ(count("2. "), 0) << "one entry";
  }
}

}  // namespace
}  // namespace scanwerk
