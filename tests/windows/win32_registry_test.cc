// The Win32 registry service on the real registry (under Wine: the prefix's): keys below the
// user's classes, default values as UTF-16 texts, and the results the registration relies on.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/services.h"
#include "platform/win32/menu_entry.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_services.h"

namespace scanwerk {
namespace {

constexpr const wchar_t* kTestKey = L"Software\\Classes\\ScanwerkTest";

// The default value of HKCU\<path>; `found` false when there is none (or it is no text).
std::wstring default_value(const std::wstring& path, bool& found) {
  wchar_t value[512] = {};
  DWORD bytes = sizeof value;
  DWORD type = 0;
  HKEY key = nullptr;
  found = false;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return std::wstring();
  }
  const LSTATUS status =
      RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
  RegCloseKey(key);
  found = status == ERROR_SUCCESS && type == REG_SZ;
  return found ? std::wstring(value) : std::wstring();
}

class Win32Registry : public ::testing::Test {
 protected:
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey); }
};

TEST_F(Win32Registry, WritesDefaultValuesBelowTheUsersClasses) {
  auto registry = make_win32_registry();
  struct Row {
    std::string key;
    std::string value;
  };
  const Row rows[] = {
      {"ScanwerkTest\\shell\\Testlesen", "Testlesen"},
      {"ScanwerkTest\\shell\\Testlesen\\command",
       "\"C:\\Programme\\Prüfung ✓\\scanwerk.exe\" \"%1\""},
      {"ScanwerkTest\\leer", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    std::uint64_t handle = 0;
    ASSERT_EQ(registry->create_key(kHkeyClassesRoot, row.key, handle), kErrorSuccess);
    EXPECT_EQ(registry->set_value(handle, "", kRegSz, row.value, 0), kErrorSuccess);
    EXPECT_EQ(registry->close_key(handle), kErrorSuccess);
    bool found = false;
    const std::wstring got = default_value(L"Software\\Classes\\" + win32::to_wide(row.key), found);
    EXPECT_TRUE(found);
    EXPECT_EQ(win32::to_utf8(got), row.value);
  }
  // Written again: the same key is opened and its value replaced.
  std::uint64_t handle = 0;
  ASSERT_EQ(registry->create_key(kHkeyClassesRoot, "ScanwerkTest\\shell\\Testlesen", handle),
            kErrorSuccess);
  EXPECT_EQ(registry->set_value(handle, "", kRegSz, "Neu", 0), kErrorSuccess);
  registry->close_key(handle);
  bool found = false;
  EXPECT_TRUE(default_value(L"Software\\Classes\\ScanwerkTest\\shell\\Testlesen", found) == L"Neu");
}

TEST_F(Win32Registry, TheTextEndsAtItsFirstZero) {
  auto registry = make_win32_registry();
  std::uint64_t handle = 0;
  ASSERT_EQ(registry->create_key(kHkeyClassesRoot, "ScanwerkTest", handle), kErrorSuccess);
  EXPECT_EQ(registry->set_value(handle, "", kRegSz, std::string("vorne\0hinten", 12), 0),
            kErrorSuccess);
  registry->close_key(handle);
  bool found = false;
  EXPECT_TRUE(default_value(kTestKey, found) == L"vorne");
}

TEST_F(Win32Registry, FailuresAreResultsNotFailures) {
  auto registry = make_win32_registry();
  std::uint64_t handle = 0;
  EXPECT_NE(registry->create_key(2, "ScanwerkTest", handle), kErrorSuccess)
      << "only the classes root is known";
  ASSERT_EQ(registry->create_key(kHkeyClassesRoot, "ScanwerkTest", handle), kErrorSuccess);
  EXPECT_NE(registry->set_value(handle, "", 4 /* REG_DWORD */, "1", 0), kErrorSuccess);
  registry->close_key(handle);
  // A key name longer than the registry takes (255 characters): a result, nothing thrown.
  EXPECT_NE(registry->create_key(kHkeyClassesRoot, std::string(300, 'x'), handle), kErrorSuccess);
}

// Which commands --remove-menu-entry takes for the program's own: a scanwerk.exe in any folder
// and in any case, quoted or not; no other program, whatever its arguments say.
TEST(MenuEntryCommand, NamesScanwerkOnlyByItsProgram) {
  const struct {
    const char* command;
    bool names_scanwerk;
  } rows[] = {
      {R"("C:\Program Files\Scanwerk\scanwerk.exe" "%1")", true},
      {R"("D:\Weg\SCANWERK.EXE" "%1")", true},
      {R"(C:\TOOLS\Scanwerk.exe %1)", true},
      {R"(  "scanwerk.exe" "%1")", true},
      {R"("\\server\share\scanwerk.exe" "%1")", true},
      {R"("C:\Tools\myscanwerk.exe" "%1")", false},
      {R"("C:\Tools\scanwerk.exe.bak" "%1")", false},
      {R"("C:\Andere\anders.exe" "C:\scanwerk.exe" "%1")", false},
      {R"(C:\Tools\other.exe C:\scanwerk.exe)", false},
      {R"("C:\scanwerk.exe)", false},
      {"", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(win32::command_names_scanwerk(row.command), row.names_scanwerk) << row.command;
  }
}

}  // namespace
}  // namespace scanwerk
