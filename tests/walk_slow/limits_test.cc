// Whole runs of the program under the limits a user or a service manager sets: little address
// space, few open files. Each run must end with its report, never hang or abort.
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
  int exit_status = -1;  // 128 + the signal when one ended it
  std::string report;    // standard output
};

// The program, unattended on the terminal, after the shell command `limit` (a ulimit), ended
// with SIGKILL after a minute.
Outcome run_limited(const std::string& limit, const std::string& folder) {
  const std::string command = limit + " && SCANWERK_UI=terminal exec timeout -s KILL 60 '" +
                              std::getenv("SCANWERK_BINARY") + "' '" + folder +
                              "' </dev/null 2>/dev/null";
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    outcome.report.append(buffer, got);
  }
  const int status = pclose(pipe);
  if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.exit_status = 128 + WTERMSIG(status);
  return outcome;
}

// A sub-folder of half a million entries under 40 to 100 MB of address space: its listing, the
// helpers' listings ahead and their threads do not all fit. Regression: the walk waited for good
// for a helper's count, a helper's std::bad_alloc ended the program (status 134), or the run
// ended without its report.
TEST(WalkSlow, LittleAddressSpaceEndsEveryRunWithItsReport) {
  if (std::getenv("SCANWERK_BINARY") == nullptr) GTEST_SKIP() << "SCANWERK_BINARY not set";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limits give";
#endif
  Tree tree;
  tree.folder("big");
  const int big = open(tree.path("big").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(big, 0);
  for (int i = 0; i < 500000; ++i) {
    const int fd = openat(big, ("e" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  close(big);
  for (int i = 0; i < 20; ++i) tree.file("other/f" + std::to_string(i), 5000);
  for (const int kilobytes : {40000, 60000, 80000, 100000}) {
    SCOPED_TRACE(kilobytes);
    const Outcome outcome = run_limited("ulimit -v " + std::to_string(kilobytes), tree.root());
    // 0, or 1 with the folder that could not be listed for want of memory logged.
    EXPECT_TRUE(outcome.exit_status == 0 || outcome.exit_status == 1) << outcome.exit_status;
    EXPECT_EQ(outcome.report.rfind("Scanwerk V", 0), 0u) << outcome.report;
    EXPECT_NE(outcome.report.find("100.000 Bytes"), std::string::npos) << outcome.report;
  }
}

// The report without what differs from run to run: its first line (date and time), the
// duration and the rates.
std::string steady_part(const std::string& report) {
  std::string out;
  std::size_t line_number = 0;
  for (std::size_t at = 0; at < report.size();) {
    std::size_t end = report.find('\n', at);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(at, end - at);
    at = end + 1;
    if (line_number++ == 0 || line.find("KB/s") != std::string::npos) continue;
    if (const std::size_t h = line.rfind(" h"); h != std::string::npos && h >= 10) {
      line.erase(h - 10);  // ", HH:MM:SS h"
    }
    out += line + "\n";
  }
  return out;
}

// A deep branch (more folders on the path than a limit of 32 or 64 files can hold open) beside
// wide folders: under those limits the report is the one of a run without a limit. Regression:
// false entries ("ist kein lesbares Verzeichnis!", "Datei/Directory nicht gefunden") and status 1.
TEST(WalkSlow, ALowOpenFileLimitGivesTheSameReport) {
  if (std::getenv("SCANWERK_BINARY") == nullptr) GTEST_SKIP() << "SCANWERK_BINARY not set";
  Tree tree;
  std::string chain;
  for (int level = 0; level < 300; ++level) {
    chain += "d" + std::to_string(level) + "/";
    tree.file(chain + "f", 3000);
  }
  for (int w = 0; w < 20; ++w) {
    const std::string wide = "w" + std::to_string(w) + "/";
    for (int f = 0; f < 40; ++f) tree.file(wide + "f" + std::to_string(f), 2000);
    for (int s = 0; s < 5; ++s) tree.file(wide + "s" + std::to_string(s) + "/g", 100);
  }
  const Outcome free = run_limited("true", tree.root());
  ASSERT_EQ(free.exit_status, 0) << free.report;
  for (const char* limit : {"ulimit -n 32", "ulimit -n 64", "ulimit -S -n 64"}) {
    SCOPED_TRACE(limit);
    const Outcome limited = run_limited(limit, tree.root());
    EXPECT_EQ(limited.exit_status, 0);
    EXPECT_EQ(steady_part(limited.report), steady_part(free.report));
  }
}

}  // namespace
}  // namespace scanwerk
