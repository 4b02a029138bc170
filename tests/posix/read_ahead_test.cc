// The read-ahead works on the files after the one the program reads, but every open or read
// failure still meets the program in the file, and at the place in the listing, where it reads
// it; the read-ahead's own failures on the same files change nothing. On the fault filesystem.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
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
