// The read test over real files: blocks, accounting, its error trap, the abort after a block, the
// graph step's timing, files that change under the walk, and a sparse file of 5 GiB.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "errors/error_log.h"
#include "platform/failure.h"
#include "state/proc.h"
#include "walk/walk.h"
#include "walk/walk_bench.h"

namespace scanwerk {
namespace {

using testing::Tree;
using testing::WalkBench;

constexpr std::int64_t kBlock = kReadBlockSizeBytes;

TEST(Testread, BlocksOfAtMost64512Bytes) {
  const struct {
    std::int64_t size;
    std::vector<std::int64_t> blocks;
  } rows[] = {
      {1, {1}},
      {64511, {64511}},
      {64512, {64512}},
      {64513, {64512, 1}},
      {2 * kBlock, {kBlock, kBlock}},
      {2 * kBlock + 1, {kBlock, kBlock, 1}},
      // Past 1 MiB.
      {(1 << 20) + 5,
       {kBlock, kBlock, kBlock, kBlock, kBlock, kBlock, kBlock, kBlock, kBlock, kBlock, kBlock,
        kBlock, kBlock, kBlock, kBlock, kBlock, 16389}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    Tree tree;
    tree.file("f", static_cast<std::size_t>(row.size));
    WalkBench bench;
    bench.counting_pass(tree.root());
    bench.reading_pass(tree.root());
    EXPECT_EQ(bench.disk.reads, row.blocks);
    EXPECT_EQ(bench.state.read.bytes_read, static_cast<double>(row.size));
    EXPECT_EQ(bench.state.read.bytes_left, 0);
    EXPECT_EQ(bench.state.read.block_length_bytes, row.blocks.back());
    EXPECT_EQ(bench.disk.closes, 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bench.state.read.read_buffer.data()) % 4096, 0u)
        << "the blocks land in a page-aligned buffer";
    EXPECT_EQ(bench.frontend.window.event_polls, 0) << "no graph step while the clock stands";
    EXPECT_TRUE(bench.state.errors.error_log.empty());
  }
}

// Every failure inside the read test becomes one entry naming the file, its size and the bytes
// left when it happened; the file is closed and the walk goes on with the next file.
TEST(Testread, FailuresBecomeOneEntryAndTheWalkGoesOn) {
  const std::int64_t size = 200000;
  struct Row {
    const char* name;
    std::function<void(const std::string& path)> before_open;
    std::function<void(int block)> before_read;
    const char* text;        // the error text
    const char* entry_tail;  // text after "bei Datei <path>"
    double bytes_read;
  };
  const Row rows[] = {
      {"read fails in the third block", nullptr,
       [](int block) {
         if (block == 2) raise_failure(-13);
       },
       "Zugriff nicht möglich", ", 200.000/70.976", 2.0 * kBlock},
      {"file gone before the open", [](const std::string& path) { unlink(path.c_str()); }, nullptr,
       "Datei/Directory nicht gefunden", ", 200.000/200.000", 0},
      {"a FIFO in the file's place is not opened",
       [](const std::string& path) {
         unlink(path.c_str());
         mkfifo(path.c_str(), 0644);
       },
       nullptr, "Datei/Directory nicht gefunden", ", 200.000/200.000", 0},
      {"a link in the file's place is not followed",
       [](const std::string& path) {
         std::string moved = path + ".moved";
         rename(path.c_str(), moved.c_str());
         symlink(moved.c_str(), path.c_str());
       },
       nullptr, "Datei/Directory nicht gefunden", ", 200.000/200.000", 0},
      {"no memory", nullptr,
       [](int block) {
         if (block == 1) throw std::bad_alloc();
       },
       "Speicher voll", ", 200.000/135.488", 1.0 * kBlock},
      {"any other failure", nullptr,
       [](int block) {
         if (block == 0) raise_failure(67);
       },
       "Kann Clipboard nicht öffnen", ", 200.000/200.000", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Tree tree;
    tree.file("one/bad", static_cast<std::size_t>(size));
    tree.file("two/good", 1000);
    WalkBench bench;
    bench.counting_pass(tree.root());
    const std::string bad = tree.path("one/bad");
    bench.disk.before_open = [&](const std::string& path) {
      if (path == bad && row.before_open) row.before_open(path);
    };
    bench.disk.before_read = [&](int block) {
      if (bench.state.walk.current_file == bad && row.before_read) row.before_read(block);
    };
    bench.reading_pass(tree.root());
    EXPECT_EQ(bench.entries(), std::vector<std::string>{std::string("Fehler '") + row.text +
                                                        "' bei Datei " + bad + row.entry_tail});
    EXPECT_EQ(bench.state.read.bytes_read, row.bytes_read + 1000);
    EXPECT_EQ(bench.disk.opened.back(), tree.path("two/good")) << "the walk went on";
    EXPECT_EQ(bench.disk.closes, 2);
  }
}

TEST(Testread, EndProgramPassesTheTrap) {
  Tree tree;
  tree.file("f", 100);
  WalkBench bench;
  bench.disk.before_read = [](int) { throw ProgramEnd{3}; };
  bench.state.walk.reading_pass = true;
  EXPECT_THROW(rek_dir(bench.state, tree.root()), ProgramEnd);
  EXPECT_TRUE(bench.state.errors.error_log.empty());
}

// The read test's own entry past the log's limit is counted, and the walk goes on.
TEST(Testread, OwnEntryPastTheLogLimitIsCounted) {
  Tree tree;
  tree.file("f", 100);
  tree.file("g", 100);
  WalkBench bench;
  bench.counting_pass(tree.root());
  bench.state.errors.error_log.assign(kErrorLogLimitBytes - 10, 'x');
  bench.disk.before_read = [&](int) {
    if (bench.state.walk.current_file == tree.path("f")) raise_failure(-13);
  };
  bench.state.walk.reading_pass = true;
  bench.rek_dir_checked(tree.root());
  EXPECT_EQ(bench.state.errors.error_count, 1);
  EXPECT_EQ(bench.state.errors.entries_not_kept, 1);
  EXPECT_EQ(bench.state.errors.error_log.size(), kErrorLogLimitBytes - 10);
  EXPECT_EQ(bench.state.read.bytes_read, 100) << "the file after it was read";
  EXPECT_EQ(bench.disk.closes, 2);
}

// A file that delivers less than its listing promised is not read completely: the short block
// is error 62 with the bytes left before it, and only whole blocks count. A file that grew is
// read to the size its listing gave.
TEST(Testread, FilesThatChangeUnderTheWalk) {
  const struct {
    const char* name;
    off_t size_at_open;
    const char* entry_tail;  // after "bei Datei <path>"; none when the file counts as read
    double bytes_read;
    std::size_t reads;
  } rows[] = {
      {"shrunk to nothing", 0, ", 200.000/200.000", 0, 1},
      {"shrunk to 1,000 bytes", 1000, ", 200.000/200.000", 0, 1},
      // The first three blocks are whole; the fourth ends 10 bytes early.
      {"shrunk inside the last block", 200000 - 10, ", 200.000/6.464", 3.0 * kBlock, 4},
      {"shrunk to whole blocks", 2 * kBlock, ", 200.000/70.976", 2.0 * kBlock, 3},
      {"grown by 100,000 bytes", 300000, nullptr, 200000, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Tree tree;
    tree.file("f", 200000);
    WalkBench bench;
    bench.counting_pass(tree.root());
    bench.disk.before_open = [&](const std::string& path) {
      ASSERT_EQ(truncate(path.c_str(), row.size_at_open), 0);
    };
    bench.reading_pass(tree.root());
    EXPECT_EQ(bench.state.read.bytes_read, row.bytes_read);
    EXPECT_EQ(bench.disk.reads.size(), row.reads);
    EXPECT_EQ(bench.disk.closes, 1);
    if (row.entry_tail == nullptr) {
      EXPECT_TRUE(bench.state.errors.error_log.empty());
      EXPECT_EQ(bench.state.read.bytes_left, 0);
    } else {
      EXPECT_EQ(bench.entries(), std::vector<std::string>{"Fehler 'Dateiende erreicht' bei Datei " +
                                                          tree.path("f") + row.entry_tail});
    }
  }
}

// A racer cuts the file while it is read: whatever the system had delivered before the cut
// counts, in whole blocks, and the block that meets the new end is the entry.
TEST(Testread, FileCutWhileItIsRead) {
  const std::int64_t size = 3 << 20;
  Tree tree;
  tree.file("f", static_cast<std::size_t>(size));
  WalkBench bench;
  bench.counting_pass(tree.root());
  bench.disk.before_read = [&](int block) {
    if (block == 20) {
      ASSERT_EQ(truncate(tree.path("f").c_str(), 1500000), 0);
    }
  };
  bench.reading_pass(tree.root());
  ASSERT_EQ(bench.state.errors.error_count, 1);
  const std::vector<std::string> entries = bench.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].rfind(
                "Fehler 'Dateiende erreicht' bei Datei " + tree.path("f") + ", 3.145.728/", 0),
            0u)
      << entries[0];
  const auto read = static_cast<std::int64_t>(bench.state.read.bytes_read);
  EXPECT_EQ(read % kBlock, 0);
  EXPECT_GE(read, 20 * kBlock);
  EXPECT_LT(read, size);
  EXPECT_EQ(read + bench.state.read.bytes_left, size);
  EXPECT_EQ(bench.disk.closes, 1);
}

// Between the passes: the reading pass measures against the counting pass's total.
TEST(Testread, FileGrownBetweenThePasses) {
  Tree tree;
  tree.file("f", 5000);
  WalkBench bench;
  bench.counting_pass(tree.root());
  ASSERT_EQ(truncate(tree.path("f").c_str(), 9000), 0);
  bench.reading_pass(tree.root());
  EXPECT_EQ(bench.state.walk.total_bytes, 5000);
  EXPECT_EQ(bench.state.read.bytes_read, 9000);
}

TEST(Testread, AbortEndsTheReadAfterTheBlock) {
  Tree tree;
  tree.file("big", 10 * kBlock);
  tree.file("z/after", 10);
  // The folder is pending when the root's listing gave it before the big file.
  const std::vector<std::string> names = testing::listing(tree.root());
  const bool z_first =
      std::find(names.begin(), names.end(), "z") < std::find(names.begin(), names.end(), "big");
  WalkBench bench;
  bench.counting_pass(tree.root());
  bench.disk.before_read = [&](int block) {
    if (block == 1) bench.state.walk.abort = true;
  };
  bench.reading_pass(tree.root());
  EXPECT_EQ(bench.disk.reads.size(), 2u);
  EXPECT_EQ(bench.state.read.bytes_read, 2.0 * kBlock);
  EXPECT_EQ(bench.state.read.bytes_left, 8 * kBlock);
  EXPECT_EQ(bench.disk.closes, 1);
  EXPECT_EQ(bench.disk.opened.size(), 1u) << "no file after the stop";
  EXPECT_EQ(bench.state.walk.folder_count, z_first ? 1 : 0);
  EXPECT_TRUE(bench.state.errors.error_log.empty());
}

// The graph step comes after the first block that ends with the timer strictly past next graph
// time (walk start + 500), once; a key press in it stops the read after that block.
TEST(Testread, GraphStepAfterTheFirstBlockPastNextGraphTime) {
  for (bool key_pressed : {false, true}) {
    SCOPED_TRACE(key_pressed ? "key pressed" : "no key");
    Tree tree;
    tree.file("f", 6 * kBlock);
    WalkBench bench;
    bench.counting_pass(tree.root());
    const std::int64_t start = bench.clock.now_ms;
    if (key_pressed) bench.frontend.window.events.push_back(WindowEvent::kKeyPress);
    int polls_at_block[6] = {};
    bench.disk.before_read = [&](int block) {
      if (block > 0) polls_at_block[block - 1] = bench.frontend.window.event_polls;
      bench.clock.now_ms = start + (block < 3 ? 500 : 501);
    };
    bench.reading_pass(tree.root());
    EXPECT_EQ(polls_at_block[2], 0) << "a timer at walk start + 500 is not past the time";
    if (key_pressed) {
      EXPECT_TRUE(bench.state.walk.abort);
      EXPECT_EQ(bench.disk.reads.size(), 4u);
      EXPECT_EQ(bench.state.read.bytes_read, 4.0 * kBlock);
    } else {
      EXPECT_EQ(polls_at_block[3], 1);
      EXPECT_EQ(bench.frontend.window.event_polls, 1);
      EXPECT_EQ(bench.state.read.bytes_read, 6.0 * kBlock);
    }
    EXPECT_TRUE(bench.state.errors.error_log.empty());
  }
}

TEST(Testread, SparseFileOf5GiBIsReadCompletely) {
  Tree tree;
  constexpr std::int64_t kSize = std::int64_t{5} << 30;
  {
    int fd = open(tree.path("sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    ASSERT_EQ(pwrite(fd, "end", 3, kSize - 3), 3);
    close(fd);
  }
  WalkBench bench;
  bench.counting_pass(tree.root());
  EXPECT_EQ(bench.state.walk.total_bytes, 5368709120.0);
  bench.reading_pass(tree.root());
  EXPECT_EQ(bench.state.read.bytes_read, 5368709120.0);
  EXPECT_EQ(bench.state.read.bytes_left, 0);
  EXPECT_EQ(bench.disk.reads.size(), static_cast<std::size_t>((kSize + kBlock - 1) / kBlock));
  EXPECT_EQ(bench.disk.reads.back(), kSize % kBlock);
  EXPECT_TRUE(bench.state.errors.error_log.empty());
}

}  // namespace
}  // namespace scanwerk
