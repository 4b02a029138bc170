// Permission bits decide what an ordinary user can list and read. Root reads everything, so the
// walk runs in a child process that has given up root for the user nobody.
#include <optional>
#include <string>

#include "support/unprivileged.h"
#include "walk/walk_bench.h"

namespace scanwerk {
namespace {

using testing::Tree;
using testing::WalkBench;

// Both passes as the unprivileged user: counts and entries, one a line.
std::string walk_report(const std::string& start) {
  std::string report;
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

  std::string why;
  const std::optional<std::string> report =
      testing::run_unprivileged([&] { return walk_report(tree.root()); }, why);
  if (!report) GTEST_SKIP() << why;

  // Folder entries in the root's listing order; the root's file comes before its folders.
  std::string folders;
  for (const std::string& name : testing::listing(tree.root())) {
    if (name == "locked" || name == "listonly") {
      folders += tree.path(name) + "/ ist kein lesbares Verzeichnis!\n";
    }
  }
  EXPECT_EQ(*report, "counting 3 2 8\n" + folders + "reading 3 2 3\n" +
                         "Fehler 'Datei/Directory nicht gefunden' bei Datei " +
                         tree.path("secret") + ", 5/5\n" + folders);
}

}  // namespace
}  // namespace scanwerk
