// The read-ahead works on the files after the one the program reads, but every open or read
// failure still meets the program in the file, and at the place in the listing, where it reads
// it; the read-ahead's own failures on the same files change nothing. On the fault filesystem.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/posix/posix_services.h"

#if SCANWERK_HAVE_FAULTFS
#include "faultfs/fixture.h"
#endif

namespace scanwerk {
namespace {

constexpr std::size_t kBlockBytes = 64512;

struct Outcome {
  std::string name;
  std::int64_t bytes_read;  // blocks read in full before a failure
  int error;                // 0, or the failure's number
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << o.name << ":" << o.bytes_read << ":" << o.error;
}

// Reads the folder's files as the read test does and notes how each one ended.
std::vector<Outcome> test_read_folder(DiskService& disk, const std::string& folder) {
  std::vector<Outcome> out;
  std::vector<std::byte> block(kBlockBytes);
  if (disk.find_first(folder + "*.*", kSearchMask) != 0) return out;
  do {
    const SearchRecord& record = disk.search_record();
    if ((record.attribute & kAttrDirectory) != 0 || record.size_bytes == 0) continue;
    Outcome outcome{record.name, 0, 0};
    try {
      disk.open_read(folder + record.name);
      for (std::int64_t left = record.size_bytes; left > 0;) {
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::int64_t>(left, kBlockBytes));
        disk.read(std::span<std::byte>(block.data(), length));
        outcome.bytes_read += static_cast<std::int64_t>(length);
        left -= static_cast<std::int64_t>(length);
      }
    } catch (const Failure& failure) {
      outcome.error = failure.number;
    }
    disk.close();
    out.push_back(outcome);
  } while (disk.find_next() == 0);
  return out;
}

#if SCANWERK_HAVE_FAULTFS

TEST(ReadAhead, FailuresStayInTheirFileAndPlace) {
  // Slow requests, so that the read-ahead is at work on the next files while one is read.
  std::string description;
  std::map<std::string, Outcome> expected;
  for (int i = 0; i < 40; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%02d", i);
    std::string line = std::string("file ") + name + " size=150000 delay_ms=1";
    Outcome outcome{name, 150000, 0};
    switch (i) {
      case 3:  // the first block fails
        line += " eio=0-1";
        outcome = {name, 0, -13};
        break;
      case 4:  // the third block fails, the two before it count
        line += " eio=140000-140001";
        outcome = {name, 2 * 64512, -13};
        break;
      case 9:
        line += " open=EACCES";
        outcome = {name, 0, -2};
        break;
      case 10:
        line += " open=EMFILE";
        outcome = {name, 0, -2};
        break;
      case 30:  // a file that delivers less than its entry says is no failure
        line += " deliver=1000";
        break;
    }
    description += line + "\n";
    expected[name] = outcome;
  }
  faultfs::FaultMount fs(description);
  SKIP_OR_ASSERT_MOUNTED(fs);

  for (const bool keep_page_cache : {false, true}) {
    SCOPED_TRACE(keep_page_cache ? "page cache kept" : "page cache dropped");
    std::unique_ptr<DiskService> disk = make_posix_disk(
        PosixDiskOptions{.keep_page_cache = keep_page_cache, .read_ahead_on_fuse = true});
    // Twice over the same listing: the second time its files were read just before.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const std::vector<Outcome> got = test_read_folder(*disk, fs.root() + "/");
      ASSERT_EQ(got.size(), expected.size());
      // In the listing's order, each file with its own outcome.
      for (const Outcome& outcome : got) EXPECT_EQ(outcome, expected[outcome.name]);
    }
  }
  EXPECT_TRUE(fs.unmount());
}

// Four folders walked as the walk goes (the start folder's listing, then each sub-folder by the
// identity that listing gave): while the last files of one folder are read, the next folder is
// already listed and its first files on their way, and still every failure meets the program in
// its own file, at its own place, whichever folder the read-ahead was in when it met it. With
// helper threads and in line (each piece of work done the moment it is handed out).
TEST(ReadAhead, AcrossTheEndOfAFolderFailuresStayInTheirFileAndPlace) {
  std::string description;
  std::map<std::string, Outcome> expected;
  const std::map<std::string, std::pair<std::string, Outcome>> faults = {
      {"d1/f00", {" eio=0-1", {"", 0, -13}}},
      {"d1/f03", {" open=EACCES", {"", 0, -2}}},
      {"d2/f07", {" eio=70000-70001", {"", 64512, -13}}},
      {"d3/f01", {" open=EMFILE", {"", 0, -2}}},
  };
  for (int d = 0; d < 4; ++d) {
    for (int f = 0; f < 8; ++f) {
      char name[16];
      std::snprintf(name, sizeof name, "d%d/f%02d", d, f);
      std::string line = std::string("file ") + name + " size=100000 delay_ms=3";
      Outcome outcome{name, 100000, 0};
      if (auto fault = faults.find(name); fault != faults.end()) {
        line += fault->second.first;
        outcome = fault->second.second;
        outcome.name = name;
      }
      description += line + "\n";
      expected[name] = outcome;
    }
  }
  for (const bool in_line : {true, false}) {
    SCOPED_TRACE(in_line ? "in line" : "helper threads");
    faultfs::FaultMount fs(description, faultfs::FaultMount::Options{.trace = true});
    SKIP_OR_ASSERT_MOUNTED(fs);
    const std::string root = fs.root() + "/";
    std::unique_ptr<DiskService> disk =
        make_posix_disk(PosixDiskOptions{.read_ahead_on_fuse = true, .in_line_helpers = in_line});
    ASSERT_EQ(disk->hold_tree(root).kind, TreeStart::kHeld);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      std::vector<std::pair<std::string, EntryId>> folders;
      ASSERT_EQ(disk->find_first(root + "*.*", kSearchMask), 0);
      do {
        const SearchRecord& record = disk->search_record();
        if ((record.attribute & kAttrDirectory) != 0 && record.name[0] != '.') {
          folders.emplace_back(record.name, record.id);
        }
      } while (disk->find_next() == 0);
      ASSERT_EQ(folders.size(), 4u);
      std::vector<std::byte> block(kBlockBytes);
      int outcomes = 0;
      for (const auto& [folder, id] : folders) {
        ASSERT_EQ(disk->find_first(root + folder + "/*.*", kSearchMask, id), 0) << folder;
        do {
          const SearchRecord& record = disk->search_record();
          if ((record.attribute & kAttrDirectory) != 0) continue;
          const std::string name = folder + "/" + record.name;
          Outcome outcome{name, 0, 0};
          try {
            disk->open_read(root + name);
            for (std::int64_t left = record.size_bytes; left > 0;) {
              const std::size_t length =
                  static_cast<std::size_t>(std::min<std::int64_t>(left, kBlockBytes));
              disk->read(std::span<std::byte>(block.data(), length));
              outcome.bytes_read += static_cast<std::int64_t>(length);
              left -= static_cast<std::int64_t>(length);
            }
          } catch (const Failure& failure) {
            outcome.error = failure.number;
          }
          disk->close();
          EXPECT_EQ(outcome, expected[name]);
          ++outcomes;
        } while (disk->find_next() == 0);
      }
      EXPECT_EQ(outcomes, 32);
      disk->walk_ended();
    }
    disk->release_tree();
    // The releases of files closed last reach the trace by the unmount.
    ASSERT_TRUE(fs.unmount());
    const std::string trace = fs.trace();
    // In the first round the next folder was listed, and its first file opened, before the last
    // file of the folder before it was closed: in line, where that depends on no helper's timing.
    if (!in_line) continue;
    for (const auto& [folder, next] : {std::pair{"d0", "d1"}, {"d1", "d2"}, {"d2", "d3"}}) {
      const std::size_t closed = trace.find("release /" + std::string(folder) + "/f07");
      const std::size_t listed = trace.find("opendir /" + std::string(next) + " ");
      const std::size_t first_open = trace.find("open /" + std::string(next) + "/f0");
      ASSERT_NE(closed, std::string::npos) << folder;
      EXPECT_LT(listed, closed) << next;
      EXPECT_LT(first_open, closed) << next;
    }
  }
}

// Three folders in a row, the middle one empty: the files of the third are read ahead while the
// first one is read, and stay so across the empty one. Regression: the walk's entry into the
// empty folder made the read-ahead forget them, and they were opened again when the walk came
// to them; a helper still at one of them then left a job that the walk waited for for good.
TEST(ReadAhead, FilesReadAheadBeyondAnEmptyFolderAreOpenedOnce) {
  std::string description;
  for (int f = 0; f < 8; ++f) {
    // Slow reads in the first folder, so that the helpers have opened the third one's files
    // before the walk leaves it.
    description += "file a/f0" + std::to_string(f) + " size=100000 delay_ms=20\n";
  }
  description += "dir b\n";
  for (int f = 0; f < 4; ++f) description += "file c/f0" + std::to_string(f) + " size=100000\n";
  faultfs::FaultMount fs(description, faultfs::FaultMount::Options{.trace = true});
  SKIP_OR_ASSERT_MOUNTED(fs);
  const std::string root = fs.root() + "/";
  std::unique_ptr<DiskService> disk = make_posix_disk(PosixDiskOptions{.read_ahead_on_fuse = true});
  ASSERT_EQ(disk->hold_tree(root).kind, TreeStart::kHeld);
  constexpr int kRounds = 2;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::pair<std::string, EntryId>> folders;
    ASSERT_EQ(disk->find_first(root + "*.*", kSearchMask), 0);
    do {
      const SearchRecord& record = disk->search_record();
      if ((record.attribute & kAttrDirectory) != 0 && record.name[0] != '.') {
        folders.emplace_back(record.name, record.id);
      }
    } while (disk->find_next() == 0);
    ASSERT_EQ(folders.size(), 3u);
    ASSERT_EQ(folders[1].first, "b");
    std::vector<std::byte> block(kBlockBytes);
    int files = 0;
    for (const auto& [folder, id] : folders) {
      ASSERT_EQ(disk->find_first(root + folder + "/*.*", kSearchMask, id), 0) << folder;
      do {
        const SearchRecord& record = disk->search_record();
        if ((record.attribute & kAttrDirectory) != 0) continue;
        disk->open_read(root + folder + "/" + record.name);
        EXPECT_EQ(disk->read(std::span<std::byte>(block.data(), 64512)), 64512);
        EXPECT_EQ(disk->read(std::span<std::byte>(block.data(), 100000 - 64512)), 100000 - 64512);
        disk->close();
        ++files;
      } while (disk->find_next() == 0);
    }
    EXPECT_EQ(files, 12);
    disk->walk_ended();
  }
  disk->release_tree();
  ASSERT_TRUE(fs.unmount());
  const std::string trace = fs.trace();
  for (int f = 0; f < 4; ++f) {
    const std::string open = "open /c/f0" + std::to_string(f) + " ";
    int opens = 0;
    for (std::size_t at = trace.find(open); at != std::string::npos; at = trace.find(open, at + 1))
      ++opens;
    EXPECT_EQ(opens, kRounds) << open;
  }
}

// The listing ahead and the read-ahead in line, in a table of walks over the folders below the
// start folder (each taken by the identity the start folder's listing gave): in the listing's
// order, out of it (the walk goes elsewhere, and what was ahead is forgotten), each folder's
// outcome is the one the walk would meet listing it itself: an empty folder lists, a folder that
// cannot be listed fails where the walk comes to it, a file's failure stays in its file.
TEST(ReadAhead, InLineWalksInAndOutOfOrderMeetWhatIsThere) {
  faultfs::FaultMount fs(
      "file a/f0 size=70000\nfile a/f1 size=70000\ndir b\ndir c opendir=EACCES\n"
      "file c/f0 size=10\nfile d/f0 size=70000 eio=0-1\nfile d/f1 size=5\nfile e/f0 size=100\n");
  SKIP_OR_ASSERT_MOUNTED(fs);
  const std::string root = fs.root() + "/";
  const std::map<std::string, std::string> outcomes = {
      {"a", "f0:70000:0 f1:70000:0 "}, {"b", ""},          {"c", "not listed"},
      {"d", "f0:0:-13 f1:5:0 "},       {"e", "f0:100:0 "},
  };
  struct Row {
    const char* what;
    std::vector<std::string> order;
  };
  const Row rows[] = {
      {"in the listing's order", {"a", "b", "c", "d", "e"}},
      {"out of it", {"e", "a", "d", "b", "c"}},
      {"a folder twice", {"a", "a", "d", "e"}},
  };
  for (const bool in_line : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (in_line ? ", in line" : ", helper threads"));
      std::unique_ptr<DiskService> disk =
          make_posix_disk(PosixDiskOptions{.read_ahead_on_fuse = true, .in_line_helpers = in_line});
      ASSERT_EQ(disk->hold_tree(root).kind, TreeStart::kHeld);
      std::map<std::string, EntryId> ids;
      ASSERT_EQ(disk->find_first(root + "*.*", kSearchMask), 0);
      do {
        const SearchRecord& record = disk->search_record();
        if (record.name[0] != '.') ids[record.name] = record.id;
      } while (disk->find_next() == 0);
      ASSERT_EQ(ids.size(), 5u);
      for (const std::string& folder : row.order) {
        std::string got;
        if (disk->find_first(root + folder + "/*.*", kSearchMask, ids[folder]) != 0) {
          got = "not listed";
        } else {
          do {
            const SearchRecord& record = disk->search_record();
            if ((record.attribute & kAttrDirectory) != 0) continue;
            Outcome outcome{record.name, 0, 0};
            std::vector<std::byte> block(record.size_bytes);
            try {
              disk->open_read(root + folder + "/" + record.name);
              EXPECT_EQ(disk->read(block), record.size_bytes);
              outcome.bytes_read = record.size_bytes;
            } catch (const Failure& failure) {
              outcome.error = failure.number;
            }
            disk->close();
            got += record.name + ":" + std::to_string(outcome.bytes_read) + ":" +
                   std::to_string(outcome.error) + " ";
          } while (disk->find_next() == 0);
        }
        EXPECT_EQ(got, outcomes.at(folder)) << folder;
      }
      disk->walk_ended();
      disk->release_tree();
    }
  }
  EXPECT_TRUE(fs.unmount());
}

#endif

// What a listing hands on never outlives it: reading only some files of a folder, then starting
// another listing, then reading a file by a path outside any listing, all read what is there.
TEST(ReadAhead, FilesOutsideTheListingAndHalfReadListings) {
  char base[] = "/var/tmp/scanwerk-ahead-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  const std::string root = std::string(base) + "/";
  for (int i = 0; i < 50; ++i) {
    const std::string path = root + "f" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string data(1000 + i, static_cast<char>('a' + i % 26));
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  std::unique_ptr<DiskService> disk = make_posix_disk();
  std::vector<std::byte> block(kBlockBytes);
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(disk->find_first(root + "*.*", kSearchMask), 0);
    int opened = 0;
    do {
      const SearchRecord& record = disk->search_record();
      if ((record.attribute & kAttrDirectory) != 0) continue;
      disk->open_read(root + record.name);
      const int i = std::atoi(record.name.c_str() + 1);
      EXPECT_EQ(disk->read(block), 1000 + i) << record.name;
      EXPECT_EQ(block[0], std::byte(static_cast<unsigned char>('a' + i % 26)));
      disk->close();
      // A file by its own path, while the listing runs: no entry of it.
      disk->open_read(root + "f7");
      EXPECT_EQ(disk->read(block), 1007);
      disk->close();
    } while (++opened < 10 + pass * 20 && disk->find_next() == 0);
  }
  std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
}  // namespace scanwerk
