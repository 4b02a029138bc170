// The DiskService contract (platform/services.h), the same rows for every system's disk: this
// source is built into the POSIX disk's tests and into the Win32 disk's tests under Wine, each
// against its system's disk (support/system_disk.h). What one system alone does (links, FIFOs
// and mounts; sharing, reparse points and drive paths) stays in that system's own suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "support/system_disk.h"

namespace scanwerk {
namespace {

namespace fs = std::filesystem;

// A folder of its own below the system's temporary folder, removed again; paths in the form the
// disk takes (UTF-8, the system's separator, a folder ending in it).
class ContractTree {
 public:
  ContractTree() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / ("scanwerk-contract-" + std::string(test->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~ContractTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  ContractTree(const ContractTree&) = delete;
  ContractTree& operator=(const ContractTree&) = delete;

  // The folder, ending in the separator.
  std::string root() const { return root_.string() + kPathSeparator; }
  // `relative` written with "/" between its names.
  std::string path(const std::string& relative) const {
    std::string out = root() + relative;
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(root().size()), out.end(), '/',
                 kPathSeparator);
    return out;
  }
  void folder(const std::string& relative) const { fs::create_directories(path(relative)); }
  // A file of `bytes` bytes of pattern_text.
  void file(const std::string& relative, std::size_t bytes) const {
    const fs::path where = path(relative);
    fs::create_directories(where.parent_path());
    std::ofstream out(where, std::ios::binary);
    const std::string text = pattern_text(bytes);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  static std::string pattern_text(std::size_t bytes) {
    std::string out(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>(i * 13 % 251);
    return out;
  }

 private:
  fs::path root_;
};

struct Listed {
  std::string name;
  bool folder;
  std::int64_t size;
  friend bool operator==(const Listed&, const Listed&) = default;
  friend bool operator<(const Listed& a, const Listed& b) { return a.name < b.name; }
};

std::ostream& operator<<(std::ostream& out, const Listed& e) {
  return out << e.name << (e.folder ? "/" : "") << " " << e.size;
}

// The whole listing of a pattern, the entries after the dots sorted by name (the order is the
// system's); empty when find_first fails.
std::vector<Listed> list(DiskService& disk, const std::string& pattern,
                         std::uint8_t mask = kSearchMask) {
  std::vector<Listed> out;
  if (disk.find_first(pattern, mask) != 0) return out;
  do {
    const SearchRecord& r = disk.search_record();
    out.push_back({r.name, (r.attribute & kAttrDirectory) != 0, r.size_bytes});
  } while (disk.find_next() == 0);
  EXPECT_NE(disk.find_next(), 0) << "the end stays the end";
  auto after_dots = out.begin();
  while (after_dots != out.end() && (after_dots->name == "." || after_dots->name == "..")) {
    ++after_dots;
  }
  std::sort(after_dots, out.end());
  return out;
}

// Everything the disk delivers for `path`, read in the program's block size.
std::string read_all(DiskService& disk, const std::string& path) {
  disk.open_read(path);
  std::vector<std::byte> block(64512);
  std::string out;
  for (;;) {
    const std::int64_t got = disk.read(block);
    out.append(reinterpret_cast<const char*>(block.data()), static_cast<std::size_t>(got));
    if (got < static_cast<std::int64_t>(block.size())) break;
  }
  EXPECT_EQ(disk.read(block), 0) << "after the end comes nothing";
  disk.close();
  return out;
}

const Listed kDot{".", true, 0};
const Listed kDotDot{"..", true, 0};

TEST(DiskContract, ListingGivesTheDotsFirstThenEveryEntryWithItsSize) {
  ContractTree tree;
  tree.file("a.txt", 1000);
  tree.file("empty.txt", 0);
  tree.file("sub/inner", 5);
  tree.folder("empty");
  auto disk = testing::make_system_disk();
  EXPECT_EQ(list(*disk, tree.root() + "*.*"), (std::vector<Listed>{kDot,
                                                                   kDotDot,
                                                                   {"a.txt", false, 1000},
                                                                   {"empty", true, 0},
                                                                   {"empty.txt", false, 0},
                                                                   {"sub", true, 0}}));
  EXPECT_EQ(list(*disk, tree.path("empty/*.*")), (std::vector<Listed>{kDot, kDotDot}));
  // A mask without the folder bit leaves the folders out, the dots among them.
  EXPECT_EQ(list(*disk, tree.root() + "*.*", 0),
            (std::vector<Listed>{{"a.txt", false, 1000}, {"empty.txt", false, 0}}));
  // Nothing left: the search finds nothing.
  EXPECT_NE(disk->find_first(tree.path("empty/*.*"), 0), 0);
}

TEST(DiskContract, UnlistableFoldersAndANewListingReplacingTheOld) {
  ContractTree tree;
  tree.file("a/one", 1);
  tree.file("a/two", 2);
  tree.file("b/three", 3);
  tree.file("plain", 4);
  auto disk = testing::make_system_disk();
  const std::string failing[] = {tree.path("missing/*.*"), tree.path("plain/*.*"),
                                 tree.path("a/one/*.*")};
  for (const std::string& pattern : failing) {
    SCOPED_TRACE(pattern);
    EXPECT_NE(disk->find_first(pattern, kSearchMask), 0);
    EXPECT_NE(disk->find_next(), 0);
  }
  ASSERT_EQ(disk->find_first(tree.path("a/*.*"), kSearchMask), 0);
  ASSERT_EQ(disk->find_next(), 0);  // ".."
  ASSERT_EQ(disk->find_first(tree.path("b/*.*"), kSearchMask), 0);
  std::vector<std::string> names;
  while (disk->find_next() == 0) names.push_back(disk->search_record().name);
  EXPECT_EQ(names, (std::vector<std::string>{"..", "three"}));
}

TEST(DiskContract, FolderExistsForFoldersOnly) {
  ContractTree tree;
  tree.file("folder/file", 1);
  auto disk = testing::make_system_disk();
  std::string root_without_separator = tree.root();
  root_without_separator.pop_back();
  const struct {
    std::string path;
    bool exists;
  } rows[] = {
      {root_without_separator, true},    {tree.root(), true},           {tree.path("folder"), true},
      {tree.path("folder/file"), false}, {tree.path("missing"), false}, {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(disk->folder_exists(row.path), row.exists);
  }
}

// Whole files in 64,512-byte blocks: sizes around the block, the sectors that unbuffered
// requests are made of, and the disks' large requests of 1 MiB.
TEST(DiskContract, ReadsEveryByteOfFilesOfAnySize) {
  ContractTree tree;
  const std::size_t sizes[] = {1,
                               511,
                               4096,
                               64511,
                               64512,
                               64513,
                               std::size_t{1} << 20,
                               (std::size_t{1} << 20) + 1,
                               3 * (std::size_t{1} << 20) + 1234};
  for (const std::size_t size : sizes) tree.file("f" + std::to_string(size), size);
  auto disk = testing::make_system_disk();
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string got = read_all(*disk, tree.path("f" + std::to_string(size)));
    EXPECT_EQ(got.size(), size);
    EXPECT_TRUE(got == ContractTree::pattern_text(size)) << "the bytes differ from the file's";
  }
}

// A read stopped after its first block (an abort) is closed; a second close does nothing, and
// the next file, and the stopped one again, read whole.
TEST(DiskContract, AFileClosedMidwayLeavesTheNextOneWhole) {
  ContractTree tree;
  const std::size_t big = 3 * (std::size_t{1} << 20) + 5;
  tree.file("big.bin", big);
  tree.file("small.bin", 100000);
  auto disk = testing::make_system_disk();
  std::vector<std::byte> block(64512);
  disk->open_read(tree.path("big.bin"));
  ASSERT_EQ(disk->read(block), 64512);
  disk->close();
  disk->close();
  EXPECT_TRUE(read_all(*disk, tree.path("small.bin")) == ContractTree::pattern_text(100000));
  EXPECT_TRUE(read_all(*disk, tree.path("big.bin")) == ContractTree::pattern_text(big));
}

// A path that names no file fails with -2, and the disk stays usable.
TEST(DiskContract, OpeningWhatIsNoFileFailsWithMinus2) {
  ContractTree tree;
  tree.file("file", 10);
  tree.folder("folder");
  auto disk = testing::make_system_disk();
  const std::string rows[] = {tree.path("missing"), tree.path("folder"), ""};
  for (const std::string& path : rows) {
    SCOPED_TRACE(path);
    try {
      disk->open_read(path);
      ADD_FAILURE() << "opened";
      disk->close();
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number, -2);
    }
  }
  EXPECT_EQ(read_all(*disk, tree.path("file")), ContractTree::pattern_text(10));
}

}  // namespace
}  // namespace scanwerk
