// The description language of the fault filesystem: what a line means, and that a faulty line is
// refused with its line number instead of silently describing another tree.
#include "faultfs/description.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace scanwerk::faultfs {
namespace {

// Parses one description with all three kinds of line and checks it through find, the fields of
// the nodes and the order of the children. The doubled backslashes are for C++; the parser sees
// \x20.
TEST(Description, ResolvesPathsNamesAndSizes) {
  const std::string text =
      "# a comment line\n"
      "dir  locked opendir=EACCES   # trailing comment\n"
      "dir  broken readdir=EIO\n"
      "file a\\x20b/n\\x0al\\x1b[0m\\xff\\\\ size=3\n"
      "file big size=4G+12345 fill=zero\n"
      "file grow sizes=1K,2K+1\n"
      "file bytes content=ab\\x00c\n"
      "file bad size=1M eio=100-200 eio=1000-1001 open=EMFILE delay_ms=7\n"
      "gen  many count=100000 prefix=f width=6 size=1\n"
      "gen  many count=3 prefix=d suffix=.x kind=dir\n";
  Description d = parse_description(text);

  struct Row {
    const char* path;
    bool exists;
    bool folder;
    std::int64_t size;  // reported before any listing
  };
  const Row rows[] = {
      {"/", true, true, 0},
      {"/locked", true, true, 0},
      {"/a b", true, true, 0},  // parent made by the file line
      {"/a b/n\nl\x1b[0m\xff\\", true, false, 3},
      {"/big", true, false, 4294979641},
      {"/grow", true, false, 1024},
      {"/bytes", true, false, 4},  // size from content, zero byte included
      {"/many/f000000", true, false, 1},
      {"/many/f099999", true, false, 1},
      {"/many/f100000", false, false, 0},   // index past count
      {"/many/f99999", false, false, 0},    // not zero-padded to the width
      {"/many/f0099999", false, false, 0},  // wider than the width
      {"/many/d2.x", true, true, 0},
      {"/many/d3.x", false, false, 0},
      {"/many/f000001/x", false, false, 0},  // below a generated file
      {"/nothing", false, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(escape(row.path));
    std::optional<Entry> e = d.find(row.path);
    // ASSERT stops the test here, before a missing entry would be dereferenced below.
    ASSERT_EQ(e.has_value(), row.exists);
    if (!row.exists) continue;
    EXPECT_EQ(e->folder(), row.folder);
    if (!row.folder) {
      EXPECT_EQ(e->file()->size_after(0), row.size);
    }
  }

  EXPECT_EQ(d.find("/locked")->node->opendir_errno, EACCES);
  EXPECT_EQ(d.find("/broken")->node->readdir_errno, EIO);
  // The reference leads into the tree that d owns, so it outlives the temporary Entry returned by
  // find.
  const FileShape& grow = *d.find("/grow")->file();
  EXPECT_EQ(grow.size_after(1), 1024);
  // 2K+1 is 2 * 1024 + 1 = 2049; it applies from the second listing on.
  EXPECT_EQ(grow.size_after(2), 2049);
  EXPECT_EQ(grow.size_after(9), 2049);
  const FileShape& bad = *d.find("/bad")->file();
  EXPECT_EQ(bad.eio, (std::vector<ByteRange>{{100, 200}, {1000, 1001}}));
  EXPECT_EQ(bad.open_errno, EMFILE);
  EXPECT_EQ(bad.delay_ms, 7);
  // The explicit length keeps the zero byte, at which a plain literal would end.
  EXPECT_EQ(d.find("/bytes")->file()->content, std::string("ab\0c", 4));

  // Listing order: the order of the description, then the generated entries.
  const Node& root = *d.root;
  std::vector<std::string> names;
  for (const auto& child : root.children) names.push_back(child->name);
  // "many" stands once although two gen lines name it, and its generated entries are not children.
  // "a b" takes its place from the file line that created it.
  EXPECT_EQ(names, (std::vector<std::string>{"locked", "broken", "a b", "big", "grow", "bytes",
                                             "bad", "many"}));
}

TEST(Description, RefusesFaultyLinesWithTheirNumber) {
  struct Row {
    std::string text;
    const char* message;  // part of the error message
  };
  // Several rows sit just past a limit: 1,025 bytes in a plain name, and 1,024 bytes of prefix
  // plus one digit in a generated one. The two clash rows hold the same entries in both orders,
  // because a different check catches each.
  const Row rows[] = {
      {"file a size=12X", "line 1: not a number"},
      {"file a size=", "line 1: empty size"},
      {"file a size=99999999999T", "size too large"},
      {"bogus x", "unknown entry"},
      {"file", "without a path"},
      {"file a size=1\nfile a/b size=1", "line 2: 'a' is a file"},
      {"file a size=1\n\nfile a size=2", "line 3: defined twice"},
      {"dir x\ndir x", "line 2: folder described twice"},
      {"file " + std::string(1025, 'n') + " size=1", "longer than 1024 bytes (1025)"},
      {"file a eio=10-5", "eio range is empty"},
      {"file a eio=10", "eio is A-B"},
      {"file a open=EWHAT", "unknown error name 'EWHAT'"},
      {"file a\\x4 size=1", "broken escape"},
      {"file a\\q size=1", "broken escape"},
      {"file ../a size=1", "bad name"},
      {"file a//b size=1", "bad name"},
      {"file a\\x00b size=1", "zero byte"},
      {"file a colour=red", "unknown file attribute 'colour'"},
      {"file a size", "not key=value"},
      {"dir d readdir=EIO opendir=EIO size=3", "unknown folder attribute 'size'"},
      {"file a fill=ones", "fill is zero, offset or byte:HH"},
      {"gen d prefix=x", "gen needs count="},
      {"gen d count=3 kind=link", "kind is file or dir"},
      {"gen d count=3 opendir=EIO", "opendir= and readdir= are for kind=dir"},
      {"gen d count=10 prefix=f\nfile d/f3 size=1", "line 2: name clashes"},
      {"file d/f3 size=1\ngen d count=10 prefix=f", "line 2: generated name clashes"},
      {"gen d count=2 prefix=" + std::string(1024, 'p'), "generated names longer than 1024"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    try {
      parse_description(row.text);
      // Reached only when the faulty text raised no exception.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
    }
  }
}

// The longest permitted name, the counterpart of the 1,025 bytes refused above.
TEST(Description, NameOf1024BytesIsAccepted) {
  std::string name(1024, 'x');
  Description d = parse_description("file " + name + " size=1\n");
  EXPECT_TRUE(d.find("/" + name).has_value());
}

TEST(Description, EscapedFormShowsEveryUnprintableByte) {
  // The last two bytes are 0x7F and 0x7E: the first is escaped, while ~ is the highest character
  // that stays.
  EXPECT_EQ(escape(std::string("a b\\c\n\x1b\xff\x7f~", 10)), "a\\x20b\\x5Cc\\x0A\\x1B\\xFF\\x7F~");
  // Length 6 takes in the literal's closing zero, so the round trip covers a zero byte as well.
  EXPECT_EQ(unescape(escape(std::string("\x01\x80 \\x", 6))), std::string("\x01\x80 \\x", 6));
}

TEST(Description, ContentFollowsTheFill) {
  // The offset pattern is the default fill, so no field needs setting.
  FileShape offset;
  char block[600];
  // A piece that starts off the pattern's period and crosses a 64 KiB step.
  const std::int64_t start = 65536 - 300;
  fill_content(offset, start, sizeof block, block);
  for (std::size_t i = 0; i < sizeof block; ++i) {
    ASSERT_EQ(static_cast<std::uint8_t>(block[i]),
              offset_pattern(start + static_cast<std::int64_t>(i)))
        << i;
  }
  // Both offsets leave the remainder 24, but the second lies past 65536 and adds 1, so the bytes
  // are 24 and 25.
  EXPECT_NE(offset_pattern(65535), offset_pattern(65535 + 251));  // the 64 KiB step shows

  // file() points into a temporary Description, so the shape is copied out before the tree is
  // destroyed at the end of the statement.
  FileShape text = parse_description("file f content=xyz size=5").find("/f")->file()[0];
  fill_content(text, 1, 4, block);
  EXPECT_EQ(std::string(block, 4), std::string("yz\0\0", 4));  // past the content: zeros

  FileShape byte = parse_description("file f size=9 fill=byte:A5").find("/f")->file()[0];
  // The offset plays no part in this fill; both bytes are 0xA5.
  fill_content(byte, 3, 2, block);
  EXPECT_EQ(std::string(block, 2), "\xA5\xA5");
}

}  // namespace
}  // namespace scanwerk::faultfs
