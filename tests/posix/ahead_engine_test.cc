// The engine that lists folders and opens files ahead of the walk, driven directly on a real
// temporary tree with no helper threads: every piece of work is done at the moment it is handed
// out, so that each row sees the same result every time, with no timing in it. A small walker
// calls the engine in the order its header gives (take or list itself, now_reading, entered,
// open_ahead for each file, forget_all) and compares what it met with what the tree holds.
#include "platform/posix/ahead_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/descriptor_budget.h"
#include "platform/services.h"
#include "support/inode_opens.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace scanwerk {
namespace {

using posix::AheadEngine;
using posix::AheadOptions;
using posix::Listing;

using testing::open_descriptor_count;

AheadOptions in_line_options() {
  AheadOptions options;
  options.policy = posix::cache_policy(true);
  options.in_line = true;
  return options;
}

// What the walker met in one folder: whether its listing was taken from the engine, the error
// of its listing, its entries' names in listing order, and for each file whether the engine had
// opened it ahead.
struct Met {
  bool ahead = false;
  int error = 0;
  std::vector<std::string> names;
  std::vector<std::string> opened_ahead;
};

// Walks a tree depth first through an engine, as the disk service does: each folder's listing
// is taken from the engine or read by the walker, its files are opened (by the engine ahead, or
// by the walker), then its sub-folders are entered in listing order (or in the order `order`
// gives them).
class Walker {
 public:
  explicit Walker(const AheadOptions& options) : engine_(options), bounds_(options.bounds) {}
  ~Walker() { engine_.give_back(listing_); }

  AheadEngine& engine() { return engine_; }
  // After the walker listed a folder itself and before the engine is told it entered it.
  std::function<void(const std::string& path)> before_entered;
  // Sub-folders in the order they are entered (the listing's when not set).
  std::function<void(std::vector<std::pair<std::string, EntryId>>&)> order;
  // After each call of the engine: the descriptors the engine holds beside the walker's own.
  int most_descriptors = 0;

  void walk(const std::string& root) {
    baseline_ = open_descriptor_count();
    enter(root, EntryId{});
  }

  std::map<std::string, Met> met;   // by path
  std::vector<std::string> walked;  // the folders in the order they were entered

 private:
  void note_descriptors(int own) {
    most_descriptors = std::max(most_descriptors, open_descriptor_count() - baseline_ - own);
  }

  void enter(const std::string& path, const EntryId& listed_as) {
    walked.push_back(path);
    Met& here = met[path];
    Listing* finished = std::exchange(listing_, nullptr);
    AheadEngine::Taken taken;
    int fd = -1;
    EntryId id;
    posix::FolderKind kind;
    if (engine_.take(path, kSearchMask, listed_as, taken, finished)) {
      here.ahead = true;
      listing_ = taken.listing;
      here.error = taken.error;
      if (taken.error != 0 && taken.fd >= 0) ::close(taken.fd);
      fd = taken.error == 0 ? taken.fd : -1;
      id = taken.id;
      kind = taken.kind;
      engine_.now_reading(&taken);
      if (here.error == 0 && !taken.settled)
        engine_.entered(path, kSearchMask, true, fd, id, kind, listing_);
    } else {
      listing_ = engine_.fresh_listing(finished);
      fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << path;
      struct stat info {};
      ASSERT_EQ(fstat(fd, &info), 0);
      id = EntryId{info.st_dev, info.st_ino};
      kind = posix::kind_of_folder(fd);
      here.error = posix::read_listing(fd, id, kSearchMask, false, bounds_, buffer_, *listing_);
      engine_.now_reading(nullptr);
      if (here.error == 0) {
        if (before_entered) before_entered(path);
        engine_.entered(path, kSearchMask, false, fd, id, kind, listing_);
      }
    }
    note_descriptors(fd >= 0 ? 1 : 0);
    if (here.error != 0) {
      if (fd >= 0 && !here.ahead) ::close(fd);
      engine_.give_back(std::exchange(listing_, nullptr));
      return;
    }
    std::vector<std::pair<std::string, EntryId>> folders;
    for (std::size_t index = 0; index < listing_->entries.size(); ++index) {
      const posix::ListedEntry& entry = listing_->entries[index];
      const std::string name(listing_->name(entry));
      if (name == "." || name == "..") continue;
      here.names.push_back(name);
      if ((entry.attribute & kAttrDirectory) != 0) {
        folders.emplace_back(name, entry.id);
        continue;
      }
      if (entry.size_bytes == 0) continue;
      struct stat info {};
      const int file = engine_.open_ahead(*listing_, index, fd, kind, info);
      note_descriptors((fd >= 0 ? 1 : 0) + (file >= 0 ? 1 : 0));
      if (file < 0) continue;
      // The file the listing named, and the fstat of that very open.
      struct stat now {};
      EXPECT_EQ(fstat(file, &now), 0);
      EXPECT_EQ(now.st_ino, entry.id.file) << path << name;
      EXPECT_EQ(info.st_ino, entry.id.file) << path << name;
      ::close(file);
      here.opened_ahead.push_back(name);
    }
    if (fd >= 0) ::close(fd);
    if (order) order(folders);
    for (const auto& [name, folder_id] : folders) enter(path + name + "/", folder_id);
  }

  AheadEngine engine_;
  posix::ListingBounds bounds_;
  Listing* listing_ = nullptr;
  std::vector<char> buffer_;
  int baseline_ = 0;
};

// The same walk with nothing done ahead: what the tree holds, in the order the walk meets it.
std::map<std::string, Met> plain_walk(const std::string& root, posix::ListingBounds bounds = {}) {
  AheadOptions options = in_line_options();
  options.list_ahead = false;
  options.ahead_files = 0;
  options.bounds = std::move(bounds);
  Walker walker(options);
  walker.walk(root);
  return walker.met;
}

// Folders in the walk's order, each taken from the engine, each listing the one the folder
// holds; files of the listing and, across its end, of the listings ahead the walk reads next are
// opened ahead, each once. A walk that leaves the listing's order still takes what was listed
// ahead, but what was handed on for the order it left is forgotten: the files are the walk's own
// to open.
TEST(AheadEngine, InLineWalksTakeWhatTheTreeHolds) {
  struct Row {
    const char* what;
    std::vector<std::string> files;
    bool reversed;
    // Every file opened ahead but the first the walk opens; false: none of the folders' first.
    bool all_but_the_first_ahead;
    std::size_t ahead_files = posix::ReadAhead::kAheadFiles;
  };
  const Row rows[] = {
      {"a chain", {"f", "a/f", "a/b/f", "a/b/c/f"}, false, true},
      {"siblings", {"f", "g", "a/f", "b/f", "c/f", "d/f", "e/f"}, false, true},
      {"a folder's files beside its sub-folders",
       {"a/f", "a/g", "a/h", "a/x/f", "a/x/g"},
       false,
       true},
      {"siblings backwards", {"a/f", "b/f", "c/f", "d/f", "e/f"}, true, false},
      // The bound full inside a folder: the hand-on goes on there as the walk frees room, and
      // never past files it has not handed on.
      {"siblings beyond a bound of two files",
       {"a/f", "a/g", "a/h", "b/f", "b/g", "b/h", "c/f", "c/g", "d/f"},
       false,
       true,
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::Tree tree;
    for (const std::string& file : row.files) tree.file(file, 100);
    const std::map<std::string, Met> truth = plain_walk(tree.root());
    testing::InodeOpens opens;
    for (const std::string& file : row.files) ASSERT_TRUE(opens.watch(tree.path(file)));
    const int before = open_descriptor_count();
    AheadOptions options = in_line_options();
    options.ahead_files = row.ahead_files;
    Walker walker(options);
    if (row.reversed) {
      walker.order = [](std::vector<std::pair<std::string, EntryId>>& folders) {
        std::reverse(folders.begin(), folders.end());
      };
    }
    walker.walk(tree.root());
    ASSERT_EQ(walker.met.size(), truth.size());
    std::size_t opened_ahead = 0;
    std::size_t first_files_ahead = 0;
    for (const auto& [path, met] : walker.met) {
      SCOPED_TRACE(path);
      EXPECT_EQ(met.names, truth.at(path).names);
      EXPECT_EQ(met.error, 0);
      EXPECT_EQ(met.ahead, path != tree.root()) << "taken from the engine";
      opened_ahead += met.opened_ahead.size();
      const std::vector<std::string>& names = truth.at(path).names;
      const auto first_file = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
        return std::find(row.files.begin(), row.files.end(), path.substr(tree.root().size()) + n) !=
               row.files.end();
      });
      if (first_file != names.end() && !met.opened_ahead.empty() &&
          met.opened_ahead.front() == *first_file) {
        ++first_files_ahead;
      }
    }
    EXPECT_EQ(opens.count(), static_cast<int>(opened_ahead)) << "a file opened ahead twice";
    if (row.all_but_the_first_ahead) {
      EXPECT_EQ(opened_ahead, row.files.size() - 1);
    } else {
      EXPECT_EQ(first_files_ahead, 0u);
    }
    walker.engine().forget_all();
    EXPECT_EQ(open_descriptor_count(), before) << "descriptors the engine still holds";
  }
}

// A folder listed ahead that cannot be listed comes back to the walk when it enters that
// folder, as the failure the walk would have met listing it itself, and its siblings are listed
// as they are. The fault is put in place after the walk listed the start folder and before the
// engine lists its sub-folders ahead.
TEST(AheadEngine, AFailureAheadComesBackInItsFolder) {
  static bool stop_requested = false;
  struct Row {
    const char* what;
    std::function<void(const testing::Tree&)> fault;
    int error;
    bool all_three;  // the fault meets every sub-folder, not b alone
  };
  const Row rows[] = {
      {"a folder that vanishes",
       [](const testing::Tree& tree) {
         ASSERT_EQ(::unlink(tree.path("b/f").c_str()), 0);
         ASSERT_EQ(::rmdir(tree.path("b").c_str()), 0);
       },
       ENOENT, false},
      {"a folder swapped for another of the same name",
       [](const testing::Tree& tree) {
         ASSERT_EQ(::rename(tree.path("b").c_str(), tree.path("b.old").c_str()), 0);
         ASSERT_EQ(::mkdir(tree.path("b").c_str(), 0755), 0);
       },
       ESTALE, false},
      {"a listing past its bounds",
       [](const testing::Tree& tree) {
         for (int i = 0; i < 8; ++i) tree.file("b/more" + std::to_string(i), 1);
       },
       posix::kListingTooLong, false},
      {"a stop", [](const testing::Tree&) { stop_requested = true; }, kSearchStopped, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::Tree tree;
    for (const char* file : {"a/f", "b/f", "c/f"}) tree.file(file, 100);
    stop_requested = false;
    AheadOptions options = in_line_options();
    // Room for the start folder's entries and a few more, not for the grown folder.
    options.bounds.entries = 6;
    options.bounds.stop_requested = [] { return stop_requested; };
    const int before = open_descriptor_count();
    Walker walker(options);
    walker.before_entered = [&](const std::string& path) {
      if (path == tree.root()) row.fault(tree);
    };
    walker.walk(tree.root());
    for (const char* folder : {"a/", "b/", "c/"}) {
      SCOPED_TRACE(folder);
      const Met& met = walker.met[tree.path(folder)];
      EXPECT_TRUE(met.ahead) << "the failure is the engine's, met where the walk enters";
      const bool faulty = row.all_three || std::string(folder) == "b/";
      EXPECT_EQ(met.error, faulty ? row.error : 0);
      EXPECT_EQ(met.names, faulty ? std::vector<std::string>{} : std::vector<std::string>{"f"});
    }
    walker.engine().forget_all();
    EXPECT_EQ(open_descriptor_count(), before);
  }
}

// forget_all lets go of everything at once: the folders listed ahead and their descriptors, the
// files opened ahead, and what was handed on. After it the walk lists what it enters itself, and
// what it meets is what is there now.
TEST(AheadEngine, ForgetAllLetsGoOfEverything) {
  testing::Tree tree;
  for (const char* file : {"a/f", "a/g", "a/h", "b/f", "b/g", "c/x/f"}) tree.file(file, 100);
  const int before = open_descriptor_count();
  Walker walker(in_line_options());
  // The walk lists the start folder and opens its files, the engine lists its sub-folders ahead;
  // then all is forgotten, and a file is added, before the walk enters them.
  bool forgotten = false;
  walker.order = [&](std::vector<std::pair<std::string, EntryId>>&) {
    if (forgotten) return;
    forgotten = true;
    EXPECT_GT(open_descriptor_count(), before) << "the engine holds the folders listed ahead";
    walker.engine().forget_all();
    EXPECT_EQ(open_descriptor_count(), before);
    tree.file("b/new", 5);
  };
  walker.walk(tree.root());
  for (const char* folder : {"a/", "b/", "c/", "c/x/"}) {
    SCOPED_TRACE(folder);
    const Met& met = walker.met[tree.path(folder)];
    EXPECT_EQ(met.ahead, std::string(folder) == "c/x/") << "listed by the walk after forget_all";
    EXPECT_EQ(met.names, testing::listing(tree.path(folder)));
  }
  walker.engine().forget_all();
  EXPECT_EQ(open_descriptor_count(), before);
}

// However wide and deep the tree, the engine holds no more descriptors than the budget counts
// for the listing ahead and the read-ahead; and the tree is wide enough that the listing ahead
// fills its slots.
TEST(AheadEngine, DescriptorsStayWithinTheirBound) {
  testing::Tree tree;
  constexpr int kWide = 45;
  constexpr int kBelow = 30;
  for (int i = 0; i < kWide; ++i) {
    for (int j = 0; j < kBelow; ++j) {
      tree.file("d" + std::to_string(i) + "/e" + std::to_string(j) + "/f", 10);
    }
  }
  Walker walker(in_line_options());
  walker.walk(tree.root());
  EXPECT_EQ(walker.met.size(), std::size_t{1 + kWide + kWide * kBelow});
  EXPECT_GE(walker.most_descriptors, static_cast<int>(posix::ListingsAhead::kSlots));
  EXPECT_LE(walker.most_descriptors,
            static_cast<int>(posix::kListingAheadDescriptors + posix::kReadAheadDescriptors));
}

}  // namespace
}  // namespace scanwerk
