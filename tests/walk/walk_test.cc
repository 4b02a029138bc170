// The tree walk over real trees: order, counts, the counting pass's lines, the special entries,
// the abort and the limits of names, width and depth.
#include "walk/walk.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "numbers/number_text.h"
#include "platform/failure.h"
#include "platform/posix/descriptor_budget.h"
#include "platform/posix/listings_ahead.h"
#include "state/proc.h"
#include "support/process.h"
#include "walk/walk_bench.h"

// Every allocation through operator new in this test program is counted.
namespace {
std::atomic<long> allocations{0};
long allocation_count() {
  return allocations.load();
}
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t bytes) {
  ++allocations;
  if (void* memory = std::malloc(bytes != 0 ? bytes : 1)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept {
  std::free(memory);
}
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace scanwerk {
namespace {

using testing::Tree;
using testing::WalkBench;
using testing::WalkOrder;

std::vector<std::string> nonempty_files(const WalkOrder& order) {
  std::vector<std::string> out;
  for (const std::string& file : order.files) {
    struct stat info;
    if (lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size != 0) {
      out.push_back(file);
    }
  }
  return out;
}

// Runs a shell command and gives back its output as a number.
double shell_number(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double value = -1;
  if (std::fscanf(pipe, "%lf", &value) != 1) value = -1;
  pclose(pipe);
  return value;
}

TEST(Walk, DepthFirstInListingOrderFilesBeforeSubfolders) {
  Tree tree;
  // Enough names per folder that the filesystem's listing order is not the creation order.
  for (int i = 0; i < 12; ++i) tree.file("f" + std::to_string(i), 10 + i);
  tree.file("empty", 0);
  for (const char* folder : {"A", "B", "C", "D", "E"}) {
    for (int i = 0; i < 4; ++i) tree.file(std::string(folder) + "/g" + std::to_string(i), 3);
    for (const char* sub : {"x", "y", "z"}) {
      tree.file(std::string(folder) + "/" + sub + "/h", 1);
    }
  }
  tree.folder("C/y/deep/deeper");
  const WalkOrder order = testing::walk_order(tree.root());
  ASSERT_EQ(order.folders.size(), 5u * 4u + 2u);

  WalkBench bench;
  bench.counting_pass(tree.root());
  std::vector<std::string> listed = {tree.root() + "*.*"};
  for (const std::string& folder : order.folders) listed.push_back(folder + "*.*");
  EXPECT_EQ(bench.disk.listed, listed);
  EXPECT_TRUE(bench.disk.opened.empty());
  EXPECT_EQ(bench.state.walk.folder_count, 22);
  EXPECT_EQ(bench.state.walk.file_count, 13 + 5 * (4 + 3));
  double sum = 0;
  for (int i = 0; i < 12; ++i) sum += 10 + i;
  EXPECT_EQ(bench.state.walk.total_bytes, sum + 5 * (4 * 3 + 3 * 1));
  EXPECT_TRUE(bench.state.errors.error_log.empty());

  bench.disk.listed.clear();
  bench.reading_pass(tree.root());
  EXPECT_EQ(bench.disk.listed, listed);
  EXPECT_EQ(bench.disk.opened, nonempty_files(order));
  EXPECT_EQ(bench.state.walk.folder_count, 22);
  EXPECT_EQ(bench.state.walk.file_count, 13 + 5 * (4 + 3));
  EXPECT_EQ(bench.state.read.bytes_read, bench.state.walk.total_bytes);
  EXPECT_EQ(bench.disk.closes, static_cast<int>(bench.disk.opened.size()));
  EXPECT_TRUE(bench.state.errors.error_log.empty());
}

TEST(Walk, CountsAgreeWithFind) {
  Tree tree;
  for (int a = 0; a < 6; ++a) {
    const std::string top = "t" + std::to_string(a);
    for (int b = 0; b < a; ++b) {
      const std::string mid = top + "/m" + std::to_string(b);
      tree.folder(mid);
      for (int c = 0; c < b + 1; ++c) {
        tree.file(mid + "/file" + std::to_string(c), static_cast<std::size_t>(c * 1000 + a));
      }
    }
    tree.file(top + "/.hidden", 17);
    tree.link(top + "/to_file", "../t0/.hidden");
    tree.link(top + "/to_folder", "../t0");
  }
  tree.link("dangling", "nowhere");
  tree.fifo("t1/pipe");
  tree.folder(".hidden_folder/inner");
  tree.file(".hidden_folder/inner/x", 123456);

  WalkBench bench;
  bench.counting_pass(tree.root());
  const std::string q = "'" + tree.root() + "'";
  EXPECT_EQ(bench.state.walk.folder_count,
            shell_number("find " + q + " -mindepth 1 -type d | wc -l"));
  EXPECT_EQ(bench.state.walk.file_count,
            shell_number("find " + q + " -mindepth 1 ! -type d | wc -l"));
  EXPECT_EQ(bench.state.walk.total_bytes,
            shell_number("find " + q + " -type f -printf '%s\\n' | awk '{s+=$1} END {print s}'"));

  bench.reading_pass(tree.root());
  EXPECT_EQ(bench.state.read.bytes_read, bench.state.walk.total_bytes);
  EXPECT_EQ(bench.state.walk.file_count,
            shell_number("find " + q + " -mindepth 1 ! -type d | wc -l"));
  EXPECT_TRUE(bench.state.errors.error_log.empty());
}

// Links, FIFOs, sockets and empty files are files of size 0: counted, never opened; a link to a
// folder or a link loop is never entered.
TEST(Walk, EntriesOfSizeZeroAreCountedButNeverOpened) {
  Tree tree;
  tree.file("empty", 0);
  tree.fifo("pipe");
  tree.file("data/content", 100);
  tree.link("to_content", "data/content");
  tree.link("to_data", "data");
  tree.link("loop", ".");
  tree.link("up", "..");
  tree.link("dangling", "missing");
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = tree.path("socket");
    ASSERT_LT(name.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }

  WalkBench bench;
  bench.counting_pass(tree.root());
  EXPECT_EQ(bench.state.walk.folder_count, 1);
  EXPECT_EQ(bench.state.walk.file_count, 9);
  EXPECT_EQ(bench.state.walk.total_bytes, 100);
  bench.reading_pass(tree.root());
  EXPECT_EQ(bench.disk.opened, std::vector<std::string>{tree.path("data/content")});
  EXPECT_EQ(bench.state.walk.file_count, 9);
  EXPECT_EQ(bench.state.read.bytes_read, 100);
  EXPECT_TRUE(bench.state.errors.error_log.empty());
}

TEST(Walk, ScanLineForThe1st18thAnd35thFolderOfTheCountingPass) {
  Tree tree;
  for (int i = 0; i < 20; ++i) tree.folder("a" + std::to_string(i));
  for (int i = 0; i < 20; ++i) tree.folder("a3/b" + std::to_string(i));
  const WalkOrder order = testing::walk_order(tree.root());
  ASSERT_EQ(order.folders.size(), 40u);

  WalkBench bench;
  bench.counting_pass(tree.root());
  const auto line = [&](int n) {
    const std::string& folder = order.folders[static_cast<std::size_t>(n - 1)];
    return "print_text|scanne " + folder.substr(0, folder.size() - 1) + "\\r\\n";
  };
  EXPECT_EQ(bench.frontend.calls("print_text"),
            (std::vector<std::string>{line(1), line(18), line(35)}));

  bench.reading_pass(tree.root());
  EXPECT_EQ(bench.frontend.calls("print_text").size(), 3u) << "the reading pass prints nothing";
  EXPECT_EQ(bench.state.walk.folder_count, 40);
}

TEST(Walk, UnlistableStartFolder) {
  Tree tree;
  WalkBench bench;
  const std::string missing = tree.path("missing/");
  bench.counting_pass(missing);
  EXPECT_EQ(bench.entries(), std::vector<std::string>{missing + " ist kein lesbares Verzeichnis!"});
  EXPECT_EQ(bench.state.walk.folder_count, 0);
  EXPECT_EQ(bench.state.walk.file_count, 0);
}

// A folder that holds only "." and ".." counts once, through its parent.
TEST(Walk, EmptyFoldersAndAnUnlistableOneAmongThem) {
  Tree tree;
  tree.folder("one");
  tree.folder("two");
  tree.folder("three");
  tree.file("two/inside/f", 5);
  WalkBench bench;
  bench.disk.refuse_listing = [&](const std::string& pattern) {
    return pattern == tree.path("two/*.*");
  };
  bench.counting_pass(tree.root());
  EXPECT_EQ(bench.entries(),
            std::vector<std::string>{tree.path("two/") + " ist kein lesbares Verzeichnis!"});
  EXPECT_EQ(bench.state.walk.folder_count, 3);
  EXPECT_EQ(bench.state.walk.file_count, 0);
  // Logged again in the reading pass.
  bench.reading_pass(tree.root());
  EXPECT_EQ(bench.entries().size(), 1u);
}

TEST(Walk, HiddenNamesAndNamesOf255Bytes) {
  Tree tree;
  const std::string long_folder(255, 'd');
  const std::string long_file(254, 'f');
  tree.file(long_folder + "/." + long_file, 70000);
  tree.file(".hidden/.h", 4);
  tree.file("..not_dots", 2);
  WalkBench bench;
  bench.counting_pass(tree.root());
  EXPECT_EQ(bench.state.walk.folder_count, 2);
  EXPECT_EQ(bench.state.walk.file_count, 3);
  EXPECT_EQ(bench.state.walk.total_bytes, 70006);
  bench.reading_pass(tree.root());
  std::vector<std::string> opened = bench.disk.opened;
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{tree.path("..not_dots"), tree.path(".hidden/.h"),
                                              tree.path(long_folder + "/." + long_file)}));
  EXPECT_EQ(bench.state.read.bytes_read, 70006);
  EXPECT_TRUE(bench.state.errors.error_log.empty());
}

// Names with control characters or invalid UTF-8 are opened under their raw bytes and shown
// escaped in every text.
TEST(Walk, RawNamesAreReadAndShownEscaped) {
  Tree tree;
  const std::string folder = "esc\x1B[2J";
  const std::string good = "a\nb\xFF";
  const std::string bad = "bad\x01";
  tree.file(folder + "/" + good, 100);
  tree.file(folder + "/" + bad, 7);
  WalkBench bench;
  bench.disk.before_open = [&](const std::string& path) {
    if (path == tree.path(folder + "/" + bad)) unlink(path.c_str());
  };
  bench.counting_pass(tree.root());
  EXPECT_EQ(bench.frontend.calls("print_text"),
            std::vector<std::string>{"print_text|scanne " + tree.path("esc\\x1B[2J") + "\\r\\n"});
  bench.reading_pass(tree.root());
  EXPECT_NE(
      std::find(bench.disk.opened.begin(), bench.disk.opened.end(), tree.path(folder + "/" + good)),
      bench.disk.opened.end());
  EXPECT_EQ(bench.state.read.bytes_read, 100);
  EXPECT_EQ(bench.entries(),
            std::vector<std::string>{"Fehler 'Datei/Directory nicht gefunden' bei Datei " +
                                     tree.path("esc\\x1B[2J/bad\\x01") + ", 7/7"});
}

// The stack of pending sub-folder names starts with kDtaStackInitialBytes and grows when the next
// name and its header would not fit. Names pending on every level, those of the folder that
// grew it and those its parent still waits for, come out of the moved stack unchanged.
TEST(Walk, PendingNamesSurviveTheStackGrowing) {
  const int fit = static_cast<int>(kDtaStackInitialBytes / (sizeof(DtaEntryHeader) + 255));
  struct Row {
    const char* what;
    int top;    // folders in the start folder
    int below;  // folders in each of them
    bool grows;
  };
  const Row rows[] = {
      {"a full stack", fit, 0, false},
      {"one name more", fit + 1, 0, true},
      // The first top folder's names land on top of the name its parent still waits for.
      {"grown a level down", 2, fit, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Tree tree;
    // Names of 255 bytes, each with its header.
    const auto name = [](char letter, int i) {
      const std::string number = std::to_string(i);
      return std::string(255 - number.size(), letter) + number;
    };
    for (int i = 0; i < row.top; ++i) {
      tree.folder(name('t', i));
      for (int j = 0; j < row.below; ++j) tree.folder(name('t', i) + "/" + name('b', j));
    }
    const WalkOrder order = testing::walk_order(tree.root());
    ASSERT_EQ(order.folders.size(), static_cast<std::size_t>(row.top * (1 + row.below)));

    WalkBench bench;
    bench.counting_pass(tree.root());
    std::vector<std::string> listed = {tree.root() + "*.*"};
    for (const std::string& folder : order.folders) listed.push_back(folder + "*.*");
    EXPECT_EQ(bench.disk.listed, listed);
    EXPECT_EQ(bench.state.walk.folder_count, row.top * (1 + row.below));
    EXPECT_EQ(bench.state.walk.dta_stack.size() > kDtaStackInitialBytes, row.grows)
        << bench.state.walk.dta_stack.size();
    EXPECT_TRUE(bench.state.errors.error_log.empty()) << bench.state.errors.error_log;
  }
}

// The widest tree, one folder of 100,000 empty sub-folders, and the scale run of the stack's
// growth (label slow): both passes count every folder and read the one file, with no entry.
TEST(Walk, HundredThousandSubfolders) {
  Tree tree;
  constexpr int kFolders = 100000;
  for (int i = 0; i < kFolders; ++i) {
    ASSERT_EQ(mkdir(tree.path("s" + std::to_string(i)).c_str(), 0755), 0);
  }
  tree.file("s77777/f", 9);
  WalkBench bench;
  bench.counting_pass(tree.root());
  EXPECT_EQ(bench.state.walk.folder_count, kFolders);
  EXPECT_EQ(bench.state.walk.total_bytes, 9);
  // The pending names cost their own bytes and a header, not a slot of the longest name.
  EXPECT_LE(bench.state.walk.dta_stack.size(), 2 * kFolders * (sizeof(DtaEntryHeader) + 6));
  EXPECT_EQ(bench.frontend.calls("print_text").size(), static_cast<std::size_t>(kFolders / 17 + 1));
  bench.reading_pass(tree.root());
  EXPECT_EQ(bench.state.walk.folder_count, kFolders);
  EXPECT_EQ(bench.state.read.bytes_read, 9);
  EXPECT_TRUE(bench.state.errors.error_log.empty());
}

// 2,000 levels of folders named "dd": the deepest paths are longer than one system call takes.
TEST(Walk, TwoThousandLevels) {
  Tree tree;
  constexpr int kLevels = 2000;
  std::string deepest = tree.root();
  {
    int fd = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < kLevels; ++level) {
      ASSERT_EQ(mkdirat(fd, "dd", 0755), 0);
      int next = openat(fd, "dd", O_RDONLY | O_DIRECTORY);
      ASSERT_GE(next, 0);
      close(fd);
      fd = next;
      deepest += "dd/";
    }
    int file = openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(file, "1234567", 7), 7);
    close(file);
    close(fd);
  }
  ASSERT_GT(deepest.size(), 4096u);
  WalkBench bench;
  bench.counting_pass(tree.root());
  EXPECT_EQ(bench.state.walk.folder_count, kLevels);
  EXPECT_EQ(bench.state.walk.total_bytes, 7);
  EXPECT_TRUE(bench.state.errors.error_log.empty());
  bench.reading_pass(tree.root());
  EXPECT_EQ(bench.disk.opened, std::vector<std::string>{deepest + "bottom"});
  EXPECT_EQ(bench.state.read.bytes_read, 7);
  EXPECT_TRUE(bench.state.errors.error_log.empty());
}

// Folders of 200-byte names nested until the path passes the text limit: the first folder past
// it is counted and logged under a cut path, a file whose path passes it is logged unread, and
// the walk goes on with everything beside them. Regression: the counting pass ended with the
// unexpected-error report and no run report.
TEST(Walk, PathPastTheTextLimitIsLoggedAndTheWalkGoesOn) {
  Tree tree;
  const std::string name(200, 'n');
  std::string path = tree.root();
  std::string last_entered;
  {
    int fd = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < 170; ++level) {
      ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
      int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(next, 0);
      if (path.size() + name.size() + 1 > kTextLimitBytes && last_entered.empty()) {
        last_entered = path;
        // One file whose path fits and one whose path does not.
        for (const std::string& file : {std::string("f"), std::string(200, 'm')}) {
          int out = openat(fd, file.c_str(), O_WRONLY | O_CREAT, 0644);
          ASSERT_EQ(write(out, "12345", 5), 5);
          close(out);
        }
      }
      close(fd);
      fd = next;
      path += name + "/";
    }
    close(fd);
  }
  ASSERT_FALSE(last_entered.empty());
  tree.file("z/beside", 7);
  const std::string too_long = last_entered + name + "/";
  const auto cut = [](const std::string& text) {
    return text.substr(0, 510) + "..." + text.substr(text.size() - 510);
  };
  const std::vector<std::string> folder_entry = {cut(too_long) + " ist kein lesbares Verzeichnis!"};
  const std::int64_t folders =
      static_cast<std::int64_t>((too_long.size() - tree.root().size()) / (name.size() + 1)) + 1;

  WalkBench bench;
  bench.counting_pass(tree.root());
  EXPECT_EQ(bench.entries(), folder_entry);
  EXPECT_EQ(bench.state.walk.folder_count, folders);
  EXPECT_EQ(bench.state.walk.total_bytes, 17);
  bench.reading_pass(tree.root());
  const std::vector<std::string> entries = bench.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], "Fehler 'Ausdruck zu komplex' bei Datei " +
                            cut(last_entered + std::string(200, 'm')) + ", 5/5");
  EXPECT_EQ(entries[1], folder_entry[0]);
  EXPECT_EQ(bench.disk.opened,
            (std::vector<std::string>{last_entered + "f", tree.path("z/beside")}));
  EXPECT_EQ(bench.state.read.bytes_read, 12);
  EXPECT_EQ(bench.state.walk.folder_count, folders);
}

using testing::open_descriptor_count;

// A chain of 700 folders with a side folder every 50 levels: the walk holds the folders above it
// only up to its bound, and comes back through the ones it let go to the side folders, in order.
TEST(Walk, DeepChainWithSideFoldersKeepsFewDescriptors) {
  Tree tree;
  std::string chain;
  for (int level = 1; level <= 700; ++level) {
    chain += "c/";
    if (level % 50 == 0) {
      tree.file(chain + "side/f", static_cast<std::size_t>(level));
    }
  }
  tree.file(chain + "bottom", 3);
  WalkBench bench;
  const int before = open_descriptor_count();
  int most = 0;
  bench.disk.before_open = [&](const std::string&) {
    most = std::max(most, open_descriptor_count() - before);
  };
  bench.counting_pass(tree.root());
  bench.reading_pass(tree.root());
  EXPECT_EQ(bench.disk.opened, nonempty_files(testing::walk_order(tree.root())));
  EXPECT_EQ(bench.disk.opened.size(), 15u);
  EXPECT_EQ(bench.state.walk.folder_count, 700 + 14);
  double sum = 3;
  for (int level = 50; level <= 700; level += 50) sum += level;
  EXPECT_EQ(bench.state.read.bytes_read, sum);
  EXPECT_TRUE(bench.state.errors.error_log.empty()) << bench.state.errors.error_log;
  // The folders of the path up to the bound, and what the listing ahead holds: the folders it
  // listed and the folders whose sub-folders it lists.
  EXPECT_LE(most, static_cast<int>(posix::kHeldFolders + posix::ListingsAhead::kSlots +
                                   posix::ListingsAhead::kNodes) +
                      2)
      << "folders held beyond the bound";
  EXPECT_EQ(open_descriptor_count(), before) << "descriptors left open by the walk";
}

// Under a low limit of open files the disk service holds no more descriptors than its budget
// leaves beside the program's own, and the walk of the deep chain is the same. Regression: the
// bounds were fixed, and a limit of 64 gave false "ist kein lesbares Verzeichnis!" entries.
TEST(Walk, DescriptorsHeldStayWithinTheOpenFileLimit) {
  Tree tree;
  std::string chain;
  for (int level = 1; level <= 400; ++level) {
    chain += "c/";
    tree.file(chain + "f", 10);
    if (level % 40 == 0) tree.file(chain + "side/g", 3);
  }
  for (const std::size_t limit : {std::size_t{32}, std::size_t{64}, std::size_t{256}}) {
    SCOPED_TRACE(limit);
    WalkBench bench(PosixDiskOptions{.open_file_limit = limit});
    const int before = open_descriptor_count();
    int most = 0;
    bench.disk.before_open = [&](const std::string&) {
      most = std::max(most, open_descriptor_count() - before);
    };
    bench.counting_pass(tree.root());
    bench.reading_pass(tree.root());
    EXPECT_EQ(bench.state.walk.folder_count, 400 + 10);
    EXPECT_EQ(bench.state.read.bytes_read, 400 * 10 + 10 * 3);
    EXPECT_TRUE(bench.state.errors.error_log.empty()) << bench.state.errors.error_log;
    EXPECT_LE(most, static_cast<int>(limit - posix::kOwnDescriptors));
    EXPECT_EQ(open_descriptor_count(), before) << "descriptors left open by the walk";
  }
}

// The user's stop: the listing ends after the next find-next, the pending sub-folders of every
// level are still counted, no further folder is listed and the stack is back at its base.
TEST(Walk, AbortUnwindsCountingThePendingFolders) {
  Tree tree;
  tree.file("r", 10);
  tree.file("B/f", 3);
  tree.file("C/f", 3);
  for (int i = 0; i < 6; ++i) tree.folder("A/sub" + std::to_string(i) + "/below");
  tree.file("A/stop", 1000);
  const WalkOrder order = testing::walk_order(tree.root());
  const std::string first_top = order.folders[0];
  // The stop comes while the first top folder's one file is read: "stop" in A, "f" in B and C.
  const std::string stop_file =
      first_top == tree.path("A/") ? tree.path("A/stop") : first_top + "f";

  WalkBench bench;
  bench.counting_pass(tree.root());
  bench.disk.listed.clear();
  bench.disk.before_open = [&](const std::string& path) {
    if (path == stop_file) bench.state.walk.abort = true;
  };
  bench.reading_pass(tree.root());

  // Sub-folders of the first top folder that its listing gave before the stop.
  std::int64_t pending_below = 0;
  const std::string stop_name = stop_file.substr(first_top.size());
  for (const std::string& name : testing::listing(first_top)) {
    if (name == stop_name) break;
    struct stat info;
    if (lstat((first_top + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) ++pending_below;
  }
  EXPECT_EQ(bench.disk.listed, (std::vector<std::string>{tree.root() + "*.*", first_top + "*.*"}));
  EXPECT_EQ(bench.disk.opened, (std::vector<std::string>{tree.path("r"), stop_file}));
  EXPECT_EQ(bench.state.walk.folder_count, 3 + pending_below);
  EXPECT_TRUE(bench.state.errors.error_log.empty());
}

// A stop during the read of a file in the middle of its folder's listing ends that listing:
// no later file of the folder is counted or opened, no later sub-folder goes onto the stack, and
// the sub-folders listed before the stop are counted as pending.
TEST(Walk, AStopEndsTheListingOfTheFolderBeingRead) {
  Tree tree;
  for (int i = 0; i < 20; ++i) tree.file("f" + std::to_string(i), 10);
  for (int i = 0; i < 5; ++i) tree.file("s" + std::to_string(i) + "/inner", 10);
  // The stop file: the first one in listing order with a file and a folder after it.
  const std::vector<std::string> names = testing::listing(tree.root());
  const auto is_folder = [](const std::string& name) { return name[0] == 's'; };
  std::size_t stop_at = names.size();
  for (std::size_t i = 0; i < names.size() && stop_at == names.size(); ++i) {
    if (is_folder(names[i])) continue;
    const auto rest = std::span(names).subspan(i + 1);
    if (std::any_of(rest.begin(), rest.end(), is_folder) &&
        !std::all_of(rest.begin(), rest.end(), is_folder)) {
      stop_at = i;
    }
  }
  ASSERT_LT(stop_at, names.size()) << "no file with a file and a folder after it";
  std::vector<std::string> opened_before;
  std::int64_t files_before = 0, folders_before = 0;
  for (std::size_t i = 0; i <= stop_at; ++i) {
    if (is_folder(names[i])) {
      ++folders_before;
    } else {
      ++files_before;
      opened_before.push_back(tree.path(names[i]));
    }
  }

  WalkBench bench;
  bench.counting_pass(tree.root());
  bench.disk.listed.clear();
  bench.disk.before_open = [&](const std::string& path) {
    if (path == tree.path(names[stop_at])) bench.state.walk.abort = true;
  };
  bench.reading_pass(tree.root());
  EXPECT_EQ(bench.disk.listed, std::vector<std::string>{tree.root() + "*.*"});
  EXPECT_EQ(bench.disk.opened, opened_before);
  EXPECT_EQ(bench.state.walk.file_count, files_before);
  EXPECT_EQ(bench.state.walk.folder_count, folders_before);
  EXPECT_EQ(bench.state.walk.dta_stack_pointer, 0u);
}

TEST(Walk, AllocatesNothingPerFolderOnceWarm) {
  Tree tree;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      tree.file("a" + std::to_string(i) + "/b" + std::to_string(j) + "/f", 100 + i * j);
    }
  }
  testing::ScriptedFrontend frontend;
  testing::ScriptedClock clock;
  RunState state{
      Services{*frontend.disk, clock, frontend.window, frontend.desk, frontend.registry}};
  state.run.line_break = "\r\n";
  state.walk.reading_pass = true;
  const std::string start = tree.root();
  rek_dir(state, start);
  rek_dir(state, start);
  const long before = allocation_count();
  rek_dir(state, start);
  EXPECT_EQ(allocation_count() - before, 0);
  EXPECT_EQ(state.walk.folder_count, 3 * 72);
  EXPECT_TRUE(state.errors.error_log.empty());
}

}  // namespace
}  // namespace scanwerk
