// Permission bits decide what an ordinary user can list and read. Root reads everything, so the
// walk runs in a child process that has given up root for the user nobody (65534).
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "walk/tree.h"
#include "walk/walk_bench.h"

namespace scanwerk {
namespace {

using testing::Tree;
using testing::WalkBench;

constexpr int kCannotDrop = 77;

// Both passes as the unprivileged user; the child writes counts and entries, one a line.
std::string walk_as_nobody(const std::string& start, int& status) {
  int out[2];
  if (pipe(out) != 0) return "";
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    if (geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0) {
        _exit(kCannotDrop);
      }
    }
    std::string report;
    {
      WalkBench bench;
      bench.state.walk.reading_pass = false;
      rek_dir(bench.state, start);
      report += "counting " + std::to_string(bench.state.walk.folder_count) + " " +
                std::to_string(bench.state.walk.file_count) + " " +
                std::to_string(static_cast<long>(bench.state.walk.total_bytes)) + "\n";
      for (const std::string& entry : bench.entries()) report += entry + "\n";
      bench.state.walk.folder_count = 0;
      bench.state.walk.file_count = 0;
      bench.state.errors.error_log.clear();
      bench.state.errors.error_count = 0;
      bench.state.walk.reading_pass = true;
      rek_dir(bench.state, start);
      report += "reading " + std::to_string(bench.state.walk.folder_count) + " " +
                std::to_string(bench.state.walk.file_count) + " " +
                std::to_string(static_cast<long>(bench.state.read.bytes_read)) + "\n";
      for (const std::string& entry : bench.entries()) report += entry + "\n";
    }
    ssize_t written = write(out[1], report.data(), report.size());
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  close(out[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
  close(out[0]);
  waitpid(child, &status, 0);
  return report;
}

TEST(WalkPermissions, UnlistableFoldersAndUnopenableFilesAreLogged) {
  Tree tree;
  tree.chmod("", 0755);
  tree.file("secret", 5);
  tree.chmod("secret", 0);
  tree.file("locked/x", 1);
  tree.chmod("locked", 0);
  tree.file("listonly/y", 2);  // names can be listed, nothing in it can be reached
  tree.chmod("listonly", 0444);
  tree.file("ok/z", 3);

  int status = 0;
  const std::string report = walk_as_nobody(tree.root(), status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotDrop) {
    GTEST_SKIP() << "cannot change to the user nobody (65534) here";
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  // Folder entries in the root's listing order; the root's file comes before its folders.
  std::string folders;
  for (const std::string& name : testing::listing(tree.root())) {
    if (name == "locked" || name == "listonly") {
      folders += tree.path(name) + "/ ist kein lesbares Verzeichnis!\n";
    }
  }
  EXPECT_EQ(report, "counting 3 2 8\n" + folders + "reading 3 2 3\n" +
                        "Fehler 'Datei/Directory nicht gefunden' bei Datei " + tree.path("secret") +
                        ", 5/5\n" + folders);
}

}  // namespace
}  // namespace scanwerk
