// The Win32 disk service on a real tree (under Wine: on the prefix's drive C:), where it goes
// beyond the contract every disk keeps (tests/disk/disk_contract_test.cc, built into these tests
// too): attributes, sizes of 4 GiB and more, reparse points, sharing, paths past 260
// characters, names the system allows and UTF-8 does not.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_services.h"
#include "win_tree.h"

namespace scanwerk {
namespace {

using testing::WinTree;

// Runs the disk service that make_win32_disk returns against files, folders and links made
// directly with the Windows API, and compares the answers. Each test builds its own WinTree,
// declared before the service so that it is destroyed after it. Listings pass through list(),
// which drives find_first, search_record and find_next and gathers the records as Listed values;
// contents pass through read_all(), which drives open_read, read and close. Where a system cannot
// make an odd name or a link, the test skips or expects less.
struct Listed {
  std::string name;
  std::uint8_t attribute;
  std::int64_t size;
  friend bool operator==(const Listed&, const Listed&) = default;
  // Orders by name alone, byte by byte, so "G" (0x47) sorts before "a" (0x61); the expected lists
  // follow that order.
  friend bool operator<(const Listed& a, const Listed& b) { return a.name < b.name; }
};

// Lets gtest print an entry when a comparison fails. Without the cast to int the attribute would
// come out as a raw character.
std::ostream& operator<<(std::ostream& out, const Listed& e) {
  return out << e.name << "/" << int(e.attribute) << "/" << e.size;
}

// Gives the entries in the order the service finds them, unsorted. A find_first that returns
// non-zero gives an empty list, so callers check the size before they index.
std::vector<Listed> list(DiskService& disk, const std::string& pattern,
                         std::uint8_t mask = kSearchMask) {
  std::vector<Listed> out;
  if (disk.find_first(pattern, mask) != 0) return out;
  do {
    const SearchRecord& r = disk.search_record();
    // The record's fields go into a Listed of its own, since the loop asks for the same search
    // record again after find_next moves on.
    out.push_back({r.name, r.attribute, r.size_bytes});
  } while (disk.find_next() == 0);
  EXPECT_NE(disk.find_next(), 0) << "the end stays the end";
  return out;
}

// Everything the service delivers for `path`, read in the program's block size.
std::string read_all(DiskService& disk, const std::string& path) {
  // When the open throws, the Failure passes straight to the caller, and neither the reads nor the
  // close below run.
  disk.open_read(path);
  std::vector<std::byte> block(64512);
  std::string out;
  for (;;) {
    const std::int64_t got = disk.read(block);
    out.append(reinterpret_cast<const char*>(block.data()), static_cast<std::size_t>(got));
    // A short block marks the end. A file of 70000 bytes comes as 64512 and then 5488; one of
    // exactly 64512 needs a second read that gives 0.
    if (got < static_cast<std::int64_t>(block.size())) break;
  }
  EXPECT_EQ(disk.read(block), 0) << "after the end comes nothing";
  disk.close();
  return out;
}

// Computes the bytes WinTree::file writes for a file of this size, so a test can compare contents
// without a second way of reading the file.
std::string pattern_text(std::size_t bytes) {
  std::string out(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>(testing::pattern_byte(i));
  return out;
}

TEST(Win32Disk, ListingGivesTheDotsFirstThenEveryEntryWithItsAttributesAndSize) {
  WinTree tree;
  tree.file(L"a.txt", 1000);
  tree.file(L"leer.txt", 0);
  tree.file(L"Grüße ✓.txt", 17);
  tree.folder(L"sub");
  tree.file(L"versteckt.txt", 5);
  tree.file(L"system.dat", 6);
  ASSERT_TRUE(SetFileAttributesW(tree.full(L"versteckt.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesW(tree.full(L"system.dat").c_str(),
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
  auto disk = make_win32_disk();
  std::vector<Listed> got = list(*disk, tree.root() + "*.*");
  ASSERT_GE(got.size(), 2u);
  // The dots are checked by position before the sort, which would otherwise hide the order in
  // which they came.
  EXPECT_EQ(got[0], (Listed{".", kAttrDirectory, 0}));
  EXPECT_EQ(got[1], (Listed{"..", kAttrDirectory, 0}));
  got.erase(got.begin(), got.begin() + 2);
  std::sort(got.begin(), got.end());
  // Wine keeps the archive bit as a new file has it on Windows; only the bits that matter here
  // are compared.
  for (Listed& entry : got) entry.attribute &= kSearchMask;
  const std::vector<Listed> expected = {
      {"Grüße ✓.txt", 0, 17},
      {"a.txt", 0, 1000},
      {"leer.txt", 0, 0},
      {"sub", kAttrDirectory, 0},
      {"system.dat", kAttrSystem | kAttrReadOnly, 6},
      {"versteckt.txt", kAttrHidden, 5},
  };
  EXPECT_EQ(got, expected);
  // Windows does not delete a read-only file, so the attribute goes before the tree is removed.
  ASSERT_TRUE(SetFileAttributesW(tree.full(L"system.dat").c_str(), FILE_ATTRIBUTE_NORMAL));
}

TEST(Win32Disk, MaskWithoutFoldersOrHiddenLeavesThemOut) {
  WinTree tree;
  tree.file(L"a.txt", 1);
  tree.file(L"b.txt", 2);
  tree.folder(L"sub");
  ASSERT_TRUE(SetFileAttributesW(tree.full(L"b.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  auto disk = make_win32_disk();
  // With mask 0 the two dots drop out as well, since they carry the directory attribute; that is
  // why one entry remains and not three.
  const std::vector<Listed> got = list(*disk, tree.root() + "*.*", 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "a.txt");
}

TEST(Win32Disk, SizesOf4GiBAndMoreComeWhole) {
  WinTree tree;
  // 5368709123 bytes, or 1 in the high 32 bits and 0x40000003 in the low ones. A listing that used
  // the low half alone would report 1073741827.
  const std::int64_t size = 5LL * 1024 * 1024 * 1024 + 3;
  HANDLE file = CreateFileW(tree.full(L"gross.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  // Sparse where the filesystem can: the test needs the size, not the blocks.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = size;
  // Moving the pointer past the end changes nothing on disk; SetEndOfFile then makes that position
  // the file's size, with no data written.
  ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file));
  // Closed before listing, because a folder entry may show the new size only once the handle is
  // closed.
  CloseHandle(file);
  auto disk = make_win32_disk();
  const std::vector<Listed> got = list(*disk, tree.root() + "*.*");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].size, size);
}

TEST(Win32Disk, AFileHeldWithoutSharingGivesMinus2AndOneOpenForWritingStillReads) {
  WinTree tree;
  tree.file(L"gesperrt.txt", 100);
  tree.file(L"offen.txt", 100);
  HANDLE locked = CreateFileW(tree.full(L"gesperrt.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  // This handle shares everything, but that is half of the matter: the service's own open must
  // also allow writers, or the system refuses it while this handle exists.
  HANDLE writer = CreateFileW(tree.full(L"offen.txt").c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  auto disk = make_win32_disk();
  try {
    disk->open_read(tree.root() + "gesperrt.txt");
    // Records the failure without leaving the test, so the handles below still get closed.
    ADD_FAILURE() << "a file held without sharing opened";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number, -2);
  }
  EXPECT_EQ(read_all(*disk, tree.root() + "offen.txt").size(), 100u);
  CloseHandle(locked);
  CloseHandle(writer);
  try {
    disk->open_read(tree.root() + "nichtda.txt");
    ADD_FAILURE() << "a missing file opened";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number, -2);
  }
}

TEST(Win32Disk, PathsPast260CharactersAreListedAndRead) {
  WinTree tree;
  std::wstring deep;
  for (int level = 0; level < 6; ++level) {
    // Each level adds 60 letters and a separator, 6 * 61 = 366 characters in all, while each
    // single name stays under the usual limit of 255.
    deep += std::wstring(60, static_cast<wchar_t>(L'a' + level)) + L"\\";
  }
  tree.file(deep + L"tief.bin", 70000);
  const std::string folder = tree.root() + win32::to_utf8(deep);
  ASSERT_GT(folder.size(), 360u);
  auto disk = make_win32_disk();
  EXPECT_TRUE(disk->folder_exists(folder));
  const std::vector<Listed> got = list(*disk, folder + "*.*");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].name, "tief.bin");
  EXPECT_EQ(got[2].size, 70000);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 70000 bytes twice. The size is
  // more than one block of read_all, so the join between two reads is covered too.
  EXPECT_TRUE(read_all(*disk, folder + "tief.bin") == pattern_text(70000));
}

// Windows allows names that are no valid UTF-16 (a lone surrogate); such a name is listed in a
// form that opens the same file again.
TEST(Win32Disk, ANameWithALoneSurrogateOpensAgainAsListed) {
  WinTree tree;
  const std::wstring odd = std::wstring(L"x") + static_cast<wchar_t>(0xD800) + L"y";
  try {
    tree.file(odd, 9);
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "this system makes no such names (Wine keeps names as UTF-8 on the host)";
  }
  auto disk = make_win32_disk();
  const std::vector<Listed> got = list(*disk, tree.root() + "*.*");
  ASSERT_EQ(got.size(), 3u);
  // The unit 0xD800 written as if it were a character of its own, in the three-byte form: ED A0
  // 80.
  EXPECT_EQ(got[2].name, "x\xED\xA0\x80y");
  EXPECT_EQ(read_all(*disk, tree.root() + got[2].name), pattern_text(9));
}

TEST(Win32Disk, FolderExists) {
  WinTree tree;
  tree.file(L"datei.txt", 1);
  tree.folder(L"sub");
  auto disk = make_win32_disk();
  std::string root_without_separator = tree.root();
  root_without_separator.pop_back();
  struct Row {
    std::string path;
    bool exists;
  };
  const Row rows[] = {
      {root_without_separator, true},
      {tree.root(), true},
      {tree.root() + "sub", true},
      {tree.root() + "sub\\..\\sub", true},
      {tree.root() + "datei.txt", false},
      {tree.root() + "nichtda", false},
      {"C:\\", true},
      {"C:", true},  // the drive's current folder
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(disk->folder_exists(row.path), row.exists);
  }
}

// A mount point (junction) at `link`, an empty folder, to the folder `target` (a full path
// without the "\\?\" prefix). False when the system does not take it.
bool make_junction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  // Opening a folder takes FILE_FLAG_BACKUP_SEMANTICS; FILE_FLAG_OPEN_REPARSE_POINT addresses the
  // folder itself and not what it may point to.
  HANDLE folder = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  // The mount point's reparse data: tag, lengths, then the substitute name ("\??\" + target)
  // and the print name, each zero-terminated.
  const std::wstring substitute = L"\\??\\" + target;
  // For the target "C:\t" (4 units) the substitute name has 8, so the names take (9 + 5) * 2 = 28
  // bytes and the whole buffer 44.
  const std::size_t names_bytes = (substitute.size() + 1 + target.size() + 1) * sizeof(wchar_t);
  // Eight bytes of header (tag, length, two reserved bytes that stay zero) and eight for the four
  // name fields come before the names.
  std::vector<unsigned char> data(8 + 8 + names_bytes);
  // Stores the low byte first; the value must fit in 16 bits.
  auto put16 = [&](std::size_t at, std::size_t value) {
    data[at] = static_cast<unsigned char>(value & 0xFF);
    data[at + 1] = static_cast<unsigned char>(value >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(data.data(), &tag, 4);
  // Counts what follows the 8-byte header: 36 for the example of 44 bytes.
  put16(4, 8 + names_bytes);                             // ReparseDataLength
  put16(8, 0);                                           // SubstituteNameOffset
  put16(10, substitute.size() * sizeof(wchar_t));        // SubstituteNameLength
  // Offsets count from the start of the names, not of the buffer, and this one steps over the
  // substitute name's terminating zero. The name lengths leave that zero out.
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));  // PrintNameOffset
  put16(14, target.size() * sizeof(wchar_t));            // PrintNameLength
  std::memcpy(data.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(data.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), target.c_str(),
              (target.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const bool made =
      DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                      nullptr, 0, &returned, nullptr) != 0;
  CloseHandle(folder);
  return made;
}

// True when `path` names a reparse point.
bool is_reparse_point(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // The error value has all bits set, the reparse bit among them, so it must be ruled out first or
  // a missing path would count as a reparse point.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Reparse points are never followed: a symbolic link to a file or a folder, and a junction,
// count as files of size 0 (a folder behind one is not entered).
TEST(Win32Disk, ReparsePointsAreFilesOfSizeZero) {
  WinTree tree;
  tree.file(L"ziel.txt", 500);
  tree.file(L"zielordner\\innen.txt", 10);
  const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  // The results of the three creations are not looked at here; the loop below asks the disk which
  // links really exist.
  CreateSymbolicLinkW(tree.full(L"dateilink").c_str(), tree.full(L"ziel.txt").c_str(),
                      unprivileged);
  CreateSymbolicLinkW(tree.full(L"ordnerlink").c_str(), tree.full(L"zielordner").c_str(),
                      unprivileged | SYMBOLIC_LINK_FLAG_DIRECTORY);
  make_junction(tree.full(L"verbindung"), tree.wide_root() + L"zielordner");
  std::vector<Listed> expected = {{".", kAttrDirectory, 0}, {"..", kAttrDirectory, 0}};
  std::vector<std::string> made;
  for (const wchar_t* name : {L"dateilink", L"ordnerlink", L"verbindung"}) {
    if (!is_reparse_point(tree.full(name))) continue;
    expected.push_back({win32::to_utf8(name), 0, 0});
    made.push_back(win32::to_utf8(name));
  }
  if (made.empty()) GTEST_SKIP() << "this system makes no symbolic link and no junction";
  RecordProperty("reparse_points", ::testing::PrintToString(made));
  expected.push_back({"ziel.txt", 0, 500});
  expected.push_back({"zielordner", kAttrDirectory, 0});
  // Both lists keep the dots in front and sort the rest, so the order in which the system returns
  // names does not matter.
  std::sort(expected.begin() + 2, expected.end());
  auto disk = make_win32_disk();
  std::vector<Listed> got = list(*disk, tree.root() + "*.*");
  ASSERT_GE(got.size(), 2u);
  std::sort(got.begin() + 2, got.end());
  // Leaves the directory bit alone, the one that tells a folder to enter from a link listed as a
  // file; archive and other bits may differ between systems.
  for (Listed& entry : got) entry.attribute &= kAttrDirectory;
  EXPECT_EQ(got, expected) << "reparse points made: " << ::testing::PrintToString(made);
}

}  // namespace
}  // namespace scanwerk
