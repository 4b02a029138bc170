// Whole runs over trees that change under the walk: folders, files and the start folder swapped
// for links (to a folder outside, to /dev) or other files at chosen moments of a run. Each row
// holds the report, and fanotify shows that this process opened nothing outside the tree.
// Then: another filesystem mounted inside the tree, and a start folder on a kernel filesystem.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/posix/posix_services.h"
#include "run/los.h"
#include "run/settings.h"
#include "support/hooked_disk.h"
#include "support/inode_opens.h"
#include "support/scripted.h"
#include "support/temp_tree.h"

namespace scanwerk {
namespace {

using testing::HookedDisk;
using testing::ScriptedFrontend;
using testing::TempTree;

std::string replaced(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    text.replace(at, key.size(), value);
    at += value.size();
  }
  return text;
}

// The files and folders this process opens in the watched folders (and in them directly).
class OpenWatch {
 public:
  explicit OpenWatch(const std::vector<std::string>& folders) {
    fd_ = fanotify_init(FAN_CLASS_NOTIF | FAN_NONBLOCK | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    for (const std::string& folder : folders) {
      if (fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN | FAN_EVENT_ON_CHILD | FAN_ONDIR, AT_FDCWD,
                        folder.c_str()) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool works() const { return fd_ >= 0; }

  // What this process opened since the last call.
  std::vector<std::string> opened() {
    std::vector<std::string> paths;
    alignas(fanotify_event_metadata) char buffer[8192];
    for (;;) {
      ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
           FAN_EVENT_OK(event, got); event = FAN_EVENT_NEXT(event, got)) {
        if (event->fd < 0) continue;
        if (event->pid == getpid()) {
          char path[4096];
          const std::string link = "/proc/self/fd/" + std::to_string(event->fd);
          const ssize_t length = readlink(link.c_str(), path, sizeof path);
          paths.emplace_back(path, length > 0 ? static_cast<std::size_t>(length) : 0);
        }
        ::close(event->fd);
      }
    }
    return paths;
  }

 private:
  int fd_ = -1;
};

struct Racer {
  const char* what;
  // When: "count" before the counting pass lists the start folder, "read" before the reading
  // pass lists it, or "open:NAME" before the reading pass opens the file NAME.
  const char* when;
  // What is swapped: a shell command run at that moment ({root}, {outside}).
  const char* swap;
  std::vector<std::string> log;  // the error log at the end ({root})
  int exit_status;
};

// The tree: big (2 MB, read while a swap happens), victim (100 bytes), sub/inner (100 bytes).
// Outside it: five files of 10 bytes.
const Racer kRacers[] = {
    {"sub-folder a link to outside before the counting pass",
     "count",
     "rm -r {root}/sub && ln -s {outside} {root}/sub",
     {},
     0},
    {"sub-folder a link to outside between the passes",
     "read",
     "rm -r {root}/sub && ln -s {outside} {root}/sub",
     {"Es wurden 100 bytes nicht gelesen!"},
     1},
    // Regression: the folder's five outside files were read under the start folder's name.
    {"sub-folder a link to outside after its listing, while big is read",
     "open:big",
     "mv {root}/sub {root}/sub.old && ln -s {outside} {root}/sub",
     {"{root}/sub/ ist kein lesbares Verzeichnis!", "Es wurden 100 bytes nicht gelesen!"},
     1},
    {"sub-folder a link to /dev after its listing",
     "open:big",
     "mv {root}/sub {root}/sub.old && ln -s /dev {root}/sub",
     {"{root}/sub/ ist kein lesbares Verzeichnis!", "Es wurden 100 bytes nicht gelesen!"},
     1},
    {"sub-folder another folder of the tree after its listing",
     "open:big",
     "mv {root}/sub {root}/sub.old && mkdir {root}/sub && cp {root}/sub.old/inner {root}/sub/",
     {"{root}/sub/ ist kein lesbares Verzeichnis!", "Es wurden 100 bytes nicht gelesen!"},
     1},
    {"file a link to an outside file after its listing",
     "open:victim",
     "rm {root}/victim && ln -s {outside}/s1 {root}/victim",
     {"Fehler 'Datei/Directory nicht gefunden' bei Datei {root}/victim, 100/100",
      "Es wurden 100 bytes nicht gelesen!"},
     1},
    // Regression: /dev/zero was opened by the reader and by the read-ahead.
    {"file a link to /dev/zero after its listing",
     "open:victim",
     "rm {root}/victim && ln -s /dev/zero {root}/victim",
     {"Fehler 'Datei/Directory nicht gefunden' bei Datei {root}/victim, 100/100",
      "Es wurden 100 bytes nicht gelesen!"},
     1},
    {"file another file of the same size after its listing",
     "open:victim",
     "cp {root}/victim {root}/other && mv {root}/other {root}/victim",
     {"Fehler 'Datei/Directory nicht gefunden' bei Datei {root}/victim, 100/100",
      "Es wurden 100 bytes nicht gelesen!"},
     1},
    // Regression: the link's target was read under the old name.
    {"start folder a link to outside between the passes",
     "read",
     "mv {root} {root}.held && ln -s {outside} {root}",
     {},
     0},
    {"start folder a link to /dev before the counting pass",
     "count",
     "mv {root} {root}.held && ln -s /dev {root}",
     {},
     0},
};

void shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(TreeTrust, RacersNeverLeadTheWalkOutOfItsTree) {
  bool watched = true;
  for (const bool name_by_name : {false, true}) {
    for (const bool list_ahead : {false, true}) {
      for (const Racer& row : kRacers) {
        SCOPED_TRACE(std::string(row.what) + (name_by_name ? ", name by name" : ", openat2") +
                     (list_ahead ? ", listed ahead" : ""));
        TempTree outside;
        for (int i = 1; i <= 5; ++i) outside.file("s" + std::to_string(i), 10);
        TempTree tree;
        tree.file("big", 2'000'000);
        tree.file("victim", 100);
        tree.file("sub/inner", 100);
        const std::string root = tree.root();
        const std::string command =
            replaced(replaced(row.swap, "{root}", root), "{outside}", outside.root());

        auto inner = make_posix_disk({.name_by_name = name_by_name, .list_ahead = list_ahead});
        ScriptedFrontend fe;
        HookedDisk disk(*inner, fe.clock);
        disk.ms_per_read = 1;
        const std::string when = row.when;
        bool swapped = false;
        const auto swap = [&] {
          if (swapped) return;
          swapped = true;
          shell(command);
        };
        disk.before_find_first = [&](const std::string& pattern, int call) {
          if (pattern != root + "/*.*") return;
          if ((when == "count" && call == 1) || (when == "read" && call == 2)) swap();
        };
        disk.before_open_read = [&](const std::string& path) {
          if (when.rfind("open:", 0) == 0 && path == root + "/" + when.substr(5)) swap();
        };
        OpenWatch watch({outside.root(), "/dev"});
        watched = watched && watch.works();
        Services services{disk, fe.clock, fe.window, fe.desk, fe.registry};
        const int status = program_main({root}, services, Settings{"wartung@example.org"});
        const std::vector<std::string> opened = watch.opened();
        EXPECT_TRUE(swapped);
        const std::string& clipboard = fe.desk.clipboard;
        // Listed ahead, a sub-folder swapped after its parent's listing may have been opened
        // before the swap already: then the folder the listing saw is read, under its name, and
        // nothing is missing.
        const bool opened_before = list_ahead && std::string_view(row.when).starts_with("open:") &&
                                   std::string(row.what).starts_with("sub-folder") &&
                                   clipboard.find("nicht gelesen") == std::string::npos;
        EXPECT_EQ(status, opened_before ? 0 : row.exit_status);
        std::string log;
        for (std::size_t i = 0; i < (opened_before ? 0 : row.log.size()); ++i) {
          log += std::to_string(i + 1) + ". " + replaced(row.log[i], "{root}", root) + "\r\n";
        }
        EXPECT_TRUE(clipboard.size() >= log.size() + 2 &&
                    clipboard.compare(clipboard.size() - log.size() - 2, log.size(), log) == 0)
            << clipboard;
        EXPECT_EQ(opened, std::vector<std::string>{}) << "opened outside the tree";
        // The start folder back in its place, for the tree's removal.
        shell("if [ -L '" + root + "' ]; then rm '" + root + "' && mv '" + root + ".held' '" +
              root + "'; fi");
      }
    }
  }
  // The reports were checked; what was opened only where fanotify could watch (root).
  if (!watched) GTEST_SKIP() << "fanotify not permitted here: the opens outside were not watched";
}

// A racer swaps FIFOs and device nodes in and out for the files of the tree while whole runs
// list and read it: what is a FIFO or a device when the program opens the name is never opened
// (the kernel sees no open of them), and such a file is logged as one that cannot be opened.
TEST(TreeTrust, FifosAndDevicesSwappedInByARacerAreNeverOpened) {
  TempTree tree;
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) tree.file("f" + std::to_string(i), 3000);
  TempTree side;  // on the same filesystem, outside the tree
  std::vector<std::string> specials;
  testing::InodeOpens opens;
  for (int i = 0; i < 4; ++i) {
    const std::string fifo = side.path("p" + std::to_string(i));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    specials.push_back(fifo);
    const std::string device = side.path("n" + std::to_string(i));
    if (testing::make_null_device(device)) specials.push_back(device);
  }
  for (const std::string& special : specials) ASSERT_TRUE(opens.watch(special));
  const bool devices = specials.size() > 4;

  std::atomic<bool> racing{true};
  std::thread racer([&] {
    // Each special takes a file's place for a moment and gives it back, file after file.
    for (unsigned round = 0; racing; ++round) {
      const std::string file = tree.path("f" + std::to_string(round * 7 % kFiles));
      const std::string& special = specials[round % specials.size()];
      if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, special.c_str(), RENAME_EXCHANGE) != 0)
        continue;
      // Held in place for about 50 microseconds.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      while (std::chrono::steady_clock::now() < until) {
      }
      renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, special.c_str(), RENAME_EXCHANGE);
    }
  });
  const std::regex entry("[0-9]+\\. (Fehler 'Datei/Directory nicht gefunden' bei Datei " +
                         tree.root() +
                         "/f[0-9]+, 3\\.000/3\\.000|Es wurden -?[0-9.]+ bytes nicht gelesen!)");
  int refused = 0;
  for (int run = 0; run < 400 && refused < 10; ++run) {
    auto disk = make_posix_disk({.name_by_name = run % 2 == 1});
    ScriptedFrontend fe;
    Services services{*disk, fe.clock, fe.window, fe.desk, fe.registry};
    const int status = program_main({tree.root()}, services, Settings{"wartung@example.org"});
    EXPECT_TRUE(status == 0 || status == 1) << status;
    std::istringstream lines(fe.desk.clipboard);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] < '0' || line[0] > '9' || line.find(". ") == std::string::npos ||
          line.find(" Dateien, ") != std::string::npos)
        continue;
      EXPECT_TRUE(std::regex_match(line, entry)) << line;
      if (line.find("nicht gefunden") != std::string::npos) ++refused;
    }
  }
  racing = false;
  racer.join();
  EXPECT_EQ(opens.count(), 0) << "a FIFO or a device node was opened";
  EXPECT_GT(refused, 0) << "the racer never came between a listing and an open";
  if (!devices) GTEST_SKIP() << "no device node could be made here: only FIFOs were swapped in";
}

// A filesystem mounted inside the tree is not part of it, unless the setting says to cross.
TEST(TreeTrust, MountInsideTheTreeEnteredOnlyWhenAsked) {
  TempTree tree;
  tree.file("own", 10);
  tree.folder("mnt");
  if (mount("scanwerk-test", tree.path("mnt").c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  }
  {
    FILE* f = std::fopen(tree.path("mnt/mounted").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("0123456789abcdef", f);
    std::fclose(f);
  }
  for (const bool cross : {false, true}) {
    SCOPED_TRACE(cross ? "crossing" : "one filesystem");
    auto disk = make_posix_disk({.cross_mounts = cross});
    ScriptedFrontend fe;
    Services services{*disk, fe.clock, fe.window, fe.desk, fe.registry};
    EXPECT_EQ(program_main({tree.root()}, services, Settings{"wartung@example.org"}), 0);
    const std::string counts = cross ? "2 Dateien, 1 Ordner" : "1 Dateien, 0 Ordner";
    EXPECT_NE(fe.desk.clipboard.find(counts), std::string::npos) << fe.desk.clipboard;
    EXPECT_NE(fe.desk.clipboard.find(cross ? "(26 Bytes)" : "(10 Bytes)"), std::string::npos)
        << fe.desk.clipboard;
  }
  EXPECT_EQ(umount(tree.path("mnt").c_str()), 0);
}

// Bind mounts inside the tree of folders of the same filesystem (the same device): a mount is
// not part of the tree unless mounts are crossed, and crossed, a mount of a folder above it (a
// loop) is not entered again: one entry, and the walk goes on.
TEST(TreeTrust, BindMountsOfTheSameFilesystemAndALoop) {
  TempTree outside;
  outside.file("beside", 16);
  TempTree tree;
  tree.file("own", 10);
  tree.file("a/in_a", 20);
  tree.folder("a/loop");
  tree.folder("mnt");
  // Unmounted on every way out, before the trees are removed.
  struct Mounted {
    std::string at;
    bool done = false;
    ~Mounted() {
      if (done) umount2(at.c_str(), MNT_DETACH);
    }
  } loop{tree.path("a/loop")}, beside{tree.path("mnt")};
  loop.done = mount(tree.path("a").c_str(), loop.at.c_str(), nullptr, MS_BIND, nullptr) == 0;
  if (!loop.done) GTEST_SKIP() << "bind mounts are not permitted here: " << std::strerror(errno);
  beside.done = mount(outside.root().c_str(), beside.at.c_str(), nullptr, MS_BIND, nullptr) == 0;
  ASSERT_TRUE(beside.done) << std::strerror(errno);
  struct Row {
    bool cross;
    int exit_status;
    const char* counts;
    const char* bytes;
    std::string log;
  };
  const Row rows[] = {
      {false, 0, "2 Dateien, 1 Ordner", "(30 Bytes)", ""},
      {true, 1, "3 Dateien, 3 Ordner", "(46 Bytes)",
       "1. " + tree.path("a/loop/") + " ist kein lesbares Verzeichnis!\r\n"},
  };
  for (const Row& row : rows) {
    for (const bool list_ahead : {true, false}) {
      SCOPED_TRACE(std::string(row.cross ? "crossing" : "one filesystem") +
                   (list_ahead ? ", listed ahead" : ""));
      auto disk = make_posix_disk({.cross_mounts = row.cross, .list_ahead = list_ahead});
      ScriptedFrontend fe;
      Services services{*disk, fe.clock, fe.window, fe.desk, fe.registry};
      EXPECT_EQ(program_main({tree.root()}, services, Settings{"wartung@example.org"}),
                row.exit_status);
      const std::string& report = fe.desk.clipboard;
      EXPECT_NE(report.find(row.counts), std::string::npos) << report;
      EXPECT_NE(report.find(row.bytes), std::string::npos) << report;
      EXPECT_TRUE(report.ends_with("\r\n" + row.log + "\r\n")) << report;
      // The counting pass logged the loop as well.
      EXPECT_EQ(fe.calls("message_box").size(), row.log.empty() ? 1u : 3u);
    }
  }
}

// A kernel filesystem holds no medium: the box says so before any pass, the status is 5.
TEST(TreeTrust, StartOnAKernelFilesystemIsRefused) {
  for (const char* start : {"/proc", "/sys/kernel", "/proc/self/"}) {
    SCOPED_TRACE(start);
    ScriptedFrontend fe;
    EXPECT_EQ(program_main({start}, fe.services(), Settings{"wartung@example.org"}),
              kExitKernelFilesystem);
    const std::vector<std::string> boxes = fe.calls("message_box");
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(fe.journal);
    EXPECT_NE(boxes[0].find("des Betriebssystems"), std::string::npos) << boxes[0];
    EXPECT_TRUE(fe.calls("open_window").empty()) << "no pass began";
  }
}

}  // namespace
}  // namespace scanwerk
