// Names that try to pose as something else, in a whole run on the scripted front end over a
// real tree: a line separator (forges a report line for a Unicode-aware reader), a right-to-left
// override (reorders how the path is shown) and the four characters "\x0A" (taken for an
// escaped line feed unless a backslash shows as "\\").
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "display/zeit_term.h"
#include "platform/failure.h"
#include "platform/posix/posix_services.h"
#include "run/los.h"
#include "run/run_outcome.h"
#include "support/hooked_disk.h"
#include "support/scripted.h"
#include "support/temp_tree.h"

namespace scanwerk::testing {
namespace {

const std::string kLineSeparator = "\xE2\x80\xA8";
const std::string kRightToLeft = "\xE2\x80\xAE";

TEST(ShownNames, NoNamePosesAsAnotherLineOrAnotherName) {
  TempTree tree;
  // The start folder's name forges a second line of the report after the separator.
  const std::string start = "Start" + kLineSeparator + "2. Es wurden 0 bytes nicht gelesen!";
  tree.file(start + "/gut.txt", 1000);
  tree.file(start + "/rechts" + kRightToLeft + "txt.exe/wie\\x0Aso", 1000);

  ScriptedFrontend fe;
  // No folder is listed ahead, so no file of another folder is opened ahead before the walk
  // comes to it: the walk's own open meets the file gone, whatever the helpers' timing.
  fe.disk = make_posix_disk(PosixDiskOptions{.list_ahead = false});
  HookedDisk disk(*fe.disk, fe.clock);
  disk.ms_per_read = 1;
  // The file goes between the listing and the open of the reading pass: one entry names it.
  disk.before_open_read = [](const std::string& path) {
    if (path.find("wie") != std::string::npos) std::filesystem::remove(path);
  };
  fe.desk.answers = {kIdOk, kIdCancel};
  Services services{disk, fe.clock, fe.window, fe.desk, fe.registry};
  const int status = program_main({tree.path(start)}, services, Settings{"wartung@example.org"});

  const std::string shown_start =
      tree.root() + "/Start\\xE2\\x80\\xA82. Es wurden 0 bytes nicht gelesen!/";
  const std::string log = "1. Fehler 'Datei/Directory nicht gefunden' bei Datei " + shown_start +
                          "rechts\\xE2\\x80\\xAEtxt.exe/wie\\\\x0Aso, 1.000/1.000\r\n"
                          "2. Es wurden 1.000 bytes nicht gelesen!\r\n";
  EXPECT_EQ(status, 1);
  const std::string& clipboard = fe.desk.clipboard;
  EXPECT_EQ(clipboard.rfind("Scanwerk V11.11.1999, 24.12.1999, 14:05:09, Pfad=" + shown_start +
                                "\r\n0.98 KB (1.000 Bytes), ",
                            0),
            0u)
      << one_line(clipboard);
  EXPECT_TRUE(clipboard.ends_with(" KB/s total\r\n" + log + "\r\n")) << one_line(clipboard);
  // The result box and the title show the start folder escaped (the journal writes the box's
  // line breaks as "\r\n").
  const std::vector<std::string> boxes = fe.calls("message_box|");
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.front().rfind(
                one_line("message_box|" + shown_start + "\r\n0.98 KB (1.000 Bytes), "), 0),
            0u)
      << one_line(boxes.front());
  EXPECT_EQ(fe.window.title(), "Leses oder lasses: " + shown_start);
  // Not one raw separator or override reaches the front end, in any call.
  for (const std::string& line : fe.journal) {
    EXPECT_EQ(line.find(kLineSeparator), std::string::npos) << one_line(line);
    EXPECT_EQ(line.find(kRightToLeft), std::string::npos) << one_line(line);
  }
}

// Folders nested below `root` (ending in "/") until the path is `length` bytes long, ending in
// "/": names of `piece` repeated, the last one shorter. Made by descriptors, as no path this
// long passes one system call. A sparse file of `file_bytes` at the bottom.
std::string deep_folder(const std::string& root, char piece, std::size_t length, off_t file_bytes) {
  std::string path = root;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0 && path.size() < length) {
    const std::size_t name_length = std::min<std::size_t>(200, length - path.size() - 1);
    const std::string name(std::max<std::size_t>(name_length, 1), piece);
    if (::mkdirat(fd, name.c_str(), 0755) != 0) break;
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    path += name + "/";
  }
  if (fd < 0) return "";
  const int file = ::openat(fd, "daten.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const bool made = file >= 0 && ::ftruncate(file, file_bytes) == 0;
  if (file >= 0) ::close(file);
  ::close(fd);
  return made ? path : "";
}

// True when `text` holds nothing but `piece` and "/", each piece whole.
bool made_of(std::string_view text, const std::string& piece) {
  while (!text.empty()) {
    if (text.front() == '/') {
      text.remove_prefix(1);
    } else if (text.starts_with(piece)) {
      text.remove_prefix(piece.size());
    } else {
      return false;
    }
  }
  return true;
}

// A start folder whose path fits the text limit but whose visible form grows past it, plainly
// (32,700 bytes and the status text's figures) or by names that are not UTF-8 (each byte shown
// as four): the run reads everything, the status text and the report's first line show the path
// by its start and its end, and the title's cut ends between whole escapes.
TEST(ShownNames, APathThatGrowsWhenShownIsCutAndEverythingIsRead) {
  struct Row {
    const char* what;
    char piece;
    std::size_t length;
    std::string shown_piece;
  };
  const Row rows[] = {
      {"32,700 plain bytes", 'a', 32700, "a"},
      {"8,551 bytes that are not UTF-8", '\xFF', 8551, "\\xFF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Tree tree;
    constexpr off_t kFileBytes = 8 << 20;
    const std::string start = deep_folder(tree.root(), row.piece, row.length, kFileBytes);
    ASSERT_EQ(start.size(), row.length);
    ASSERT_LE(start.size() + std::string("daten.bin").size(), kTextLimitBytes);

    ScriptedFrontend fe;
    HookedDisk disk(*fe.disk, fe.clock);
    disk.ms_per_read = 100;  // graph steps while the file is read, each with its path
    Services services{disk, fe.clock, fe.window, fe.desk, fe.registry};
    const int status = program_main({start}, services, Settings{"wartung@example.org"});

    EXPECT_EQ(status, 0) << fe.desk.clipboard.substr(0, 300);
    EXPECT_EQ(fe.calls("message_box|Unerwarteter").size(), 0u);
    const std::string& report = fe.desk.clipboard;
    const std::string header = "Scanwerk V11.11.1999, 24.12.1999, 14:05:09, Pfad=";
    ASSERT_EQ(report.rfind(header, 0), 0u) << report.substr(0, 300);
    const std::string first_line = report.substr(header.size(), report.find('\r') - header.size());
    // The start of the path and its end around "...", whole escapes on both sides.
    const std::size_t mark = first_line.find("...");
    ASSERT_NE(mark, std::string::npos) << first_line.substr(0, 300);
    ASSERT_EQ(first_line.rfind(tree.root(), 0), 0u) << first_line.substr(0, 300);
    EXPECT_TRUE(
        made_of(first_line.substr(tree.root().size(), mark - tree.root().size()), row.shown_piece))
        << first_line.substr(mark - 100, 100);
    EXPECT_TRUE(made_of(first_line.substr(mark + 3), row.shown_piece))
        << first_line.substr(mark, 100);
    EXPECT_LE(report.find("\r\n\r\n"), header.size() + kStatusTextLimitBytes);
    EXPECT_NE(report.find("\r\n8 MB (8.388.608 Bytes), "), std::string::npos);
    EXPECT_TRUE(report.ends_with(" KB/s total\r\n\r\n"))
        << "no entry: " << report.substr(report.size() - 300);
    EXPECT_GE(disk.reads, 8 * 2) << "the file was read in graph steps";

    const std::vector<std::string> titles = fe.calls("set_title|");
    ASSERT_EQ(titles.size(), 1u);
    const std::string title = titles.front().substr(std::string("set_title|").size());
    const std::string title_shown = title.substr(0, 200);
    const std::string title_start = "Leses oder lasses: " + tree.root();
    ASSERT_EQ(title.rfind(title_start, 0), 0u) << title_shown;
    EXPECT_LE(title.size(), 127u) << title_shown;
    EXPECT_GE(title.size(), 127u - row.shown_piece.size() + 1) << title_shown;
    EXPECT_TRUE(made_of(title.substr(title_start.size()), row.shown_piece)) << title_shown;
  }
}

}  // namespace
}  // namespace scanwerk::testing
