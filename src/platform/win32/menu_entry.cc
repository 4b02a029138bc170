/*
 * Removes the per-user shell menu keys under HKEY_CURRENT_USER, but only those whose command
 * starts this program. For each class in kMenuEntryClasses the removal looks for the verb key,
 * reads the default value of its "command" subkey and checks the program named there before
 * deleting the tree. A key that exists ends up in one of three lists: removed, foreign or
 * problems.
 */
#include "platform/win32/menu_entry.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace scanwerk::win32 {

namespace {

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The default value of HKCU\<path> as UTF-8; false when the key or a text value is not there.
bool default_value(const std::wstring& path, std::string& value) {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr,
                   &bytes) != ERROR_SUCCESS) {
    return false;
  }
  // The first call only measured the value in bytes; the extra character leaves room for a
  // terminator, and the resize below cuts the text at its first null.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text.data(),
                   &bytes) != ERROR_SUCCESS) {
    return false;
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  value = to_utf8(text);
  return true;
}

bool key_exists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// The system's text for an error code, without its line end.
std::string error_text(LSTATUS status) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length != 0 ? std::wstring(text, length) : std::wstring();
  // FormatMessageW allocated this buffer itself, so it is released here, after the copy into
  // `message`.
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n')) {
    message.pop_back();
  }
  return message.empty() ? "Fehler " + std::to_string(status) : to_utf8(message);
}

}  // namespace

bool command_names_scanwerk(const std::string& command) {
  const std::size_t start = command.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  std::string program;
  if (command[start] == '"') {
    const std::size_t end = command.find('"', start + 1);
    if (end == std::string::npos) return false;
    program = command.substr(start + 1, end - start - 1);
  } else {
    // With no blank after the program, npos - start exceeds what is left and substr stops at the
    // end of the string.
    program = command.substr(start, command.find_first_of(" \t", start) - start);
  }
  const std::string name = "scanwerk.exe";
  if (program.size() < name.size()) return false;
  const std::size_t at = program.size() - name.size();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (lower_ascii(program[at + i]) != name[i]) return false;
  }
  // The name must be a whole path component: "C:\Tools\ScanWerk.exe" has 21 characters, so `at` is
  // 9 and the backslash at 8 passes, while "myscanwerk.exe" fails on the 'y'.
  return at == 0 || program[at - 1] == '\\' || program[at - 1] == '/' || program[at - 1] == ':';
}

MenuEntryRemoval remove_menu_entry_keys() {
  MenuEntryRemoval result;
  for (const char* menu_class : kMenuEntryClasses) {
    const std::string verb = std::string("Software\\Classes\\") + menu_class + "\\shell\\Testlesen";
    const std::string shown = "HKEY_CURRENT_USER\\" + verb;
    const std::wstring wide = to_wide(verb);
    if (!key_exists(wide)) continue;
    std::string command;
    // A missing or unreadable command counts as foreign too, so a key is deleted only on a
    // positive match.
    if (!default_value(wide + L"\\command", command) || !command_names_scanwerk(command)) {
      result.foreign.push_back(shown);
      continue;
    }
    const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, wide.c_str());
    if (status == ERROR_SUCCESS) {
      RegDeleteKeyW(HKEY_CURRENT_USER, wide.c_str());
      result.removed.push_back(shown);
    } else {
      result.problems.push_back(shown + ": " + error_text(status));
    }
  }
  return result;
}

}  // namespace scanwerk::win32
