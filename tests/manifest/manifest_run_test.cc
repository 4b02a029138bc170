// The checksum manifest through the program itself: --manifest on a tree of its own filesystem
// (a tmpfs mounted for the test, so that the manifest beside it lies on another one), the
// JSON Lines' manifest records, a manifest refused, a run killed in its reading pass, and the
// memory a large tree costs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "faultfs/fixture.h"
#include "manifest/manifest_file.h"
#include "support/temp_tree.h"

extern char** environ;

namespace scanwerk {
namespace {

using namespace std::chrono_literals;
using manifest_testing::integrity;
using manifest_testing::row_count;
using testing::TempTree;

std::string binary() {
  const char* path = std::getenv("SCANWERK_BINARY");
  return path != nullptr ? path : "";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A tmpfs of the test's own, unmounted at the end.
class OwnFilesystem {
 public:
  OwnFilesystem() {
    mounted_ = mount("scanwerk-test", tree_.root().c_str(), "tmpfs", 0, "size=256m") == 0;
  }
  ~OwnFilesystem() {
    if (mounted_) umount2(tree_.root().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const TempTree& tree() const { return tree_; }

 private:
  TempTree tree_;
  bool mounted_ = false;
};

faultfs::ProcessResult run(const std::vector<std::string>& options, const std::string& folder) {
  std::vector<std::string> argv = {binary(), "--no-history"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(folder);
  return faultfs::run_process(argv, {"SCANWERK_UI=terminal", "DBUS_SESSION_BUS_ADDRESS="},
                              std::chrono::milliseconds(60000));
}

// A report without its header line, with the rates and times that two runs measure anew masked.
std::string measured_masked(const std::string& report) {
  const std::string body = report.substr(std::min(report.find('\n'), report.size()));
  return std::regex_replace(body, std::regex("[0-9]+ KB/s|[0-9]{2}:[0-9]{2}:[0-9]{2} h"), "#");
}

std::vector<nlohmann::json> manifest_records(const std::string& jsonl) {
  std::vector<nlohmann::json> records;
  std::istringstream lines(jsonl);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json record = nlohmann::json::parse(line);
    if (record["record"] == "manifest") records.push_back(record);
  }
  return records;
}

TEST(ManifestRun, TheProgramFindsTheChangedFileAndSaysSoInItsRecords) {
  if (binary().empty()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  OwnFilesystem fs;
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a filesystem for the tree here";
  const TempTree& tree = fs.tree();
  tree.file("a.bin", 70000);
  tree.file("sub/b.txt", 12);
  TempTree state;
  const std::string manifest = state.path("m.sqlite");

  faultfs::ProcessResult first =
      run({"--manifest", manifest, "--json", state.path("1.jsonl")}, tree.root());
  ASSERT_EQ(first.exit_status, 0) << first.err;
  const auto added = manifest_records(read_file(state.path("1.jsonl")));
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0]["kind"], "added");
  EXPECT_TRUE(added[0]["old_hash"].is_null());
  EXPECT_EQ(added[0]["new_hash"].get<std::string>().size(), 32u);

  struct stat before;
  ASSERT_EQ(stat(tree.path("a.bin").c_str(), &before), 0);
  const int fd = open(tree.path("a.bin").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(pwrite(fd, "#", 1, 65000), 1);
  close(fd);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, tree.path("a.bin").c_str(), times, 0), 0);

  faultfs::ProcessResult second =
      run({"--manifest", manifest, "--json", state.path("2.jsonl")}, tree.root());
  EXPECT_EQ(second.exit_status, 1) << second.err;
  EXPECT_NE(second.out.find("1. Fehler 'Inhalt verändert' bei Datei " + tree.path("a.bin") +
                            ", 70.000/0\n"),
            std::string::npos)
      << second.out;
  const auto changed = manifest_records(read_file(state.path("2.jsonl")));
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["kind"], "changed");
  EXPECT_EQ(changed[0]["path"], "a.bin");
  EXPECT_EQ(changed[0]["old_hash"], added[0]["new_hash"]);
  EXPECT_NE(changed[0]["new_hash"], changed[0]["old_hash"]);
  EXPECT_FALSE(changed[0]["verified"].is_null());
}

// A manifest the run cannot use costs one line on standard error; the run and its report are
// what they are without it.
TEST(ManifestRun, AManifestThatCannotBeUsedCostsOneLine) {
  if (binary().empty()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  OwnFilesystem fs;
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a filesystem for the tree here";
  const TempTree& tree = fs.tree();
  tree.file("a.bin", 3000);
  TempTree state;
  std::ofstream(state.path("text.sqlite")) << "kein SQLite\n";
  struct Case {
    const char* name;
    std::string manifest;
    const char* said;
  };
  const Case cases[] = {
      {"on the medium under test", tree.path("m.sqlite"), "liegt auf dem getesteten Datenträger"},
      {"not SQLite", state.path("text.sqlite"), "ist keine lesbare Prüfsummenliste"},
  };
  const faultfs::ProcessResult plain = run({}, tree.root());
  ASSERT_EQ(plain.exit_status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const faultfs::ProcessResult result = run({"--manifest", c.manifest}, tree.root());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    // The report's lines without the header's time and the figures two runs measure anew.
    EXPECT_EQ(measured_masked(result.out), measured_masked(plain.out));
  }
  struct stat info;
  EXPECT_NE(stat(tree.path("m.sqlite").c_str(), &info), 0) << "a manifest went onto the medium";
}

// Starts the program unattended on `folder` with the manifest at `manifest`, its standard
// channels /dev/null; its process number, or -1.
pid_t start_with_manifest(const std::string& folder, const std::string& manifest) {
  std::vector<std::string> args = {binary(), "--no-history", "--manifest", manifest, folder};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = {"SCANWERK_UI=terminal"};
  for (char** v = environ; *v != nullptr; ++v) {
    if (!std::string_view(*v).starts_with("SCANWERK_UI=")) variables.emplace_back(*v);
  }
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int result = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  return result == 0 ? pid : -1;
}

// SIGKILL in the middle of the reading pass: the manifest opens, is whole, and holds every batch
// committed before.
TEST(ManifestFaults, AProgramKilledInItsReadingPassLeavesAWholeManifest) {
  if (binary().empty()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  // 4,500 small files, then one whose every read waits, so that the run is still reading when
  // two batches are committed.
  faultfs::FaultMount fs(
      "gen many count=4500 size=10 width=4\nfile zz/slow.bin size=64M delay_ms=500\n");
  SKIP_OR_ASSERT_MOUNTED(fs);
  TempTree state;
  const std::string manifest = state.path("m.sqlite");
  const pid_t pid = start_with_manifest(fs.root(), manifest);
  ASSERT_GT(pid, 0);
  std::int64_t rows = 0;
  for (int i = 0; i < 3000 && rows < 4000; ++i) {
    std::this_thread::sleep_for(10ms);
    rows = row_count(manifest);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_GE(rows, 4000) << "the run did not get that far";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_GE(row_count(manifest), rows);
  EXPECT_EQ(integrity(manifest), "ok");
  EXPECT_TRUE(fs.unmount());
}

// The peak memory of a whole run with the manifest, in KiB.
long peak_kib(const std::string& folder, const std::string& manifest) {
  const pid_t pid = start_with_manifest(folder, manifest);
  if (pid < 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

// The manifest is not held in memory: a run over 100,000 files, recorded and then compared,
// takes about what a run over 1,000 takes.
TEST(ManifestRun, MemoryStaysFlatOverAHundredThousandFiles) {
  if (binary().empty()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: peaks tell nothing here";
#endif
  OwnFilesystem fs;
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a filesystem for the tree here";
  const TempTree& tree = fs.tree();
  for (int folder = 0; folder < 100; ++folder) {
    const std::string name = "d" + std::to_string(folder) + "/";
    tree.folder(name);
    for (int file = 0; file < 1000; ++file) {
      std::ofstream(tree.path(name + std::to_string(file))) << file;
    }
  }
  TempTree state;
  // 1,000 files: the first folder alone.
  const long small_first = peak_kib(tree.path("d0"), state.path("small.sqlite"));
  const long small_again = peak_kib(tree.path("d0"), state.path("small.sqlite"));
  const long large_first = peak_kib(tree.root(), state.path("large.sqlite"));
  const long large_again = peak_kib(tree.root(), state.path("large.sqlite"));
  ASSERT_GT(small_first, 0);
  ASSERT_GT(large_first, 0);
  EXPECT_LT(large_first - small_first, 10 * 1024) << small_first << " against " << large_first;
  EXPECT_LT(large_again - small_again, 10 * 1024) << small_again << " against " << large_again;
}

}  // namespace
}  // namespace scanwerk
