// What the listing makes of the entries the system finds, and the texts at the API boundary:
// the cases that a Wine prefix cannot make on its disk (reparse points, cloud placeholders,
// lone surrogates) given as the system would report them.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/services.h"
#include "platform/win32/listing.h"
#include "platform/win32/wide.h"

namespace scanwerk::win32 {
namespace {

WIN32_FIND_DATAW found(const wchar_t* name, DWORD attributes, std::uint64_t size, DWORD tag = 0) {
  WIN32_FIND_DATAW data{};
  data.dwFileAttributes = attributes;
  data.dwReserved0 = tag;
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  wcsncpy(data.cFileName, name, MAX_PATH - 1);
  return data;
}

constexpr DWORD kRecallOnDataAccess = 0x00400000;
constexpr DWORD kRecallOnOpen = 0x00040000;
constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
// Reparse tags as the system reports them.
constexpr DWORD kTagSymlink = 0xA000000C;
constexpr DWORD kTagMountPoint = 0xA0000003;  // junctions and mounted volumes
constexpr DWORD kTagWslLink = 0xA000001D;
constexpr DWORD kTagCloud = 0x9000001A;  // a OneDrive file or folder
constexpr DWORD kTagDedup = 0x80000013;

TEST(Win32Listing, EntriesAsTheWalkSeesThem) {
  struct Row {
    const char* what;
    const wchar_t* name;
    DWORD attributes;
    DWORD tag;
    std::uint64_t size;
    std::uint8_t mask;
    bool listed;
    std::uint8_t attribute;
    std::int64_t size_bytes;
  };
  const Row rows[] = {
      {"a file", L"a.txt", FILE_ATTRIBUTE_ARCHIVE, 0, 1000, kSearchMask, true, kAttrArchive, 1000},
      {"a file of 5 GiB", L"big", FILE_ATTRIBUTE_NORMAL, 0, 5ULL << 30, kSearchMask, true, 0,
       5LL << 30},
      {"a folder", L"sub", kFolder, 0, 0, kSearchMask, true, kAttrDirectory, 0},
      {"read-only, hidden and system bits are kept", L"s",
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 0, 4, kSearchMask,
       true, kAttrReadOnly | kAttrHidden | kAttrSystem, 4},
      {"a junction is a file of size 0", L"j", kFolder | kReparse, kTagMountPoint, 0, kSearchMask,
       true, 0, 0},
      {"a folder link is a file of size 0", L"d", kFolder | kReparse, kTagSymlink, 0, kSearchMask,
       true, 0, 0},
      {"a file link is a file of size 0", L"l", kReparse, kTagSymlink, 123, kSearchMask, true, 0,
       0},
      {"a WSL link is a file of size 0", L"w", kReparse, kTagWslLink, 9, kSearchMask, true, 0, 0},
      // OneDrive: what is on this device is tested like any file or folder; what is not stays
      // in the cloud (reading it would download it first).
      {"a cloud file that is local is read", L"c1", FILE_ATTRIBUTE_ARCHIVE | kReparse, kTagCloud,
       7000, kSearchMask, true, kAttrArchive, 7000},
      {"a cloud file that is not local", L"c2",
       FILE_ATTRIBUTE_ARCHIVE | kReparse | kRecallOnDataAccess, kTagCloud, 7000, kSearchMask, true,
       kAttrArchive, 0},
      {"a cloud folder that is local is entered", L"cf1", kFolder | kReparse, kTagCloud, 0,
       kSearchMask, true, kAttrDirectory, 0},
      {"a cloud folder not yet filled in", L"cf2", kFolder | kReparse | kRecallOnOpen, kTagCloud, 0,
       kSearchMask, true, 0, 0},
      {"a deduplicated file is read", L"dd", kReparse, kTagDedup, 4096, kSearchMask, true, 0, 4096},
      {"an offline file", L"o", FILE_ATTRIBUTE_OFFLINE, 0, 50, kSearchMask, true, 0, 0},
      {"the dot", L".", kFolder, 0, 0, kSearchMask, false, 0, 0},
      {"the dots", L"..", kFolder, 0, 0, kSearchMask, false, 0, 0},
      {"a name that begins with dots", L"..x", 0, 0, 3, kSearchMask, true, 0, 3},
      {"hidden, mask without hidden", L"h", FILE_ATTRIBUTE_HIDDEN, 0, 1, kAttrDirectory, false, 0,
       0},
      {"system, mask without system", L"y", FILE_ATTRIBUTE_SYSTEM, 0, 1, kAttrHidden, false, 0, 0},
      {"folder, mask without folders", L"d", kFolder, 0, 0, 0, false, 0, 0},
      // A junction is no folder to the walk: a mask without folders still lists it.
      {"junction, mask without folders", L"j", kFolder | kReparse, kTagMountPoint, 0, 0, true, 0,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ListedEntry entry;
    const bool listed =
        listed_entry(found(row.name, row.attributes, row.size, row.tag), row.mask, entry);
    EXPECT_EQ(listed, row.listed);
    if (!listed || !row.listed) continue;
    EXPECT_EQ(entry.name, to_utf8(row.name));
    EXPECT_EQ(entry.attribute, row.attribute);
    EXPECT_EQ(entry.size_bytes, row.size_bytes);
  }
}

TEST(Win32Text, Utf8AndUtf16BothWays) {
  struct Row {
    const char* what;
    std::wstring wide;
    std::string utf8;
  };
  const Row rows[] = {
      {"ASCII", L"C:\\Daten\\a.txt", "C:\\Daten\\a.txt"},
      {"umlauts", L"Grüße",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"a pair outside the basic plane", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"a lone high surrogate", std::wstring(L"x") + wchar_t(0xD800) + L"y", "x\xED\xA0\x80y"},
      {"a lone low surrogate at the end", std::wstring(L"x") + wchar_t(0xDFFF), "x\xED\xBF\xBF"},
      {"a low surrogate before a high one", std::wstring() + wchar_t(0xDC00) + wchar_t(0xD800),
       "\xED\xB0\x80\xED\xA0\x80"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(to_utf8(row.wide), row.utf8);
    EXPECT_TRUE(to_wide(row.utf8) == row.wide);
  }
  // Bytes that are no UTF-8 at all become the replacement character, one each.
  EXPECT_TRUE(to_wide("a\xFF\xC3z") == std::wstring(L"a\xFFFD\xFFFDz"));
  // An overlong form is not taken as the character it spells.
  EXPECT_TRUE(to_wide("\xC0\xAF") == std::wstring(L"\xFFFD\xFFFD"));
}

TEST(Win32Text, LongPathForms) {
  struct Row {
    const char* path;
    std::wstring expected;
  };
  const Row rows[] = {
      {"C:\\Daten\\", L"\\\\?\\C:\\Daten\\"},
      {"C:\\", L"\\\\?\\C:\\"},
      {"D:", L"D:"},  // the drive's current folder: left to the system
      {"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {"\\\\?\\C:\\already", L"\\\\?\\C:\\already"},
      {"C:\\a\\..\\b\\.\\c\\", L"\\\\?\\C:\\b\\c\\"},
      {"C:/a/b", L"\\\\?\\C:\\a\\b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_TRUE(long_path(row.path) == row.expected) << to_utf8(long_path(row.path));
  }
}

}  // namespace
}  // namespace scanwerk::win32
