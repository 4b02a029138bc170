// The registration database on Win32: the real registry. The classes root the program writes
// to is the user's own part of it, HKEY_CURRENT_USER\Software\Classes, which HKEY_CLASSES_ROOT
// shows that user merged with the machine's; writing there needs no administrator.
#include <windows.h>

#include "platform/win32/wide.h"
#include "platform/win32/win32_services.h"

namespace scanwerk {

namespace {

constexpr const wchar_t* kUserClasses = L"Software\\Classes\\";

class Win32Registry final : public RegistryService {
 public:
  std::int32_t create_key(std::int32_t parent_key, const std::string& key_path,
                          std::uint64_t& handle) override {
    if (parent_key != kHkeyClassesRoot) return ERROR_INVALID_HANDLE;
    HKEY key = nullptr;
    const std::wstring path = kUserClasses + win32::to_wide(key_path);
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                           KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return static_cast<std::int32_t>(status);
    handle = reinterpret_cast<std::uintptr_t>(key);
    return kErrorSuccess;
  }

  std::int32_t set_value(std::uint64_t handle, const std::string& sub_key, std::int32_t type,
                         const std::string& value, std::int32_t) override {
    if (type != kRegSz) return ERROR_INVALID_PARAMETER;
    // The text ends at its first zero byte, as a zero-terminated text would.
    const std::wstring text = win32::to_wide(value.substr(0, value.find('\0')));
    const std::wstring name = win32::to_wide(sub_key);
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    HKEY key = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(handle));
    HKEY target = key;
    if (!name.empty()) {
      const LSTATUS created = RegCreateKeyExW(key, name.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                              nullptr, &target, nullptr);
      if (created != ERROR_SUCCESS) return static_cast<std::int32_t>(created);
    }
    const LSTATUS status = RegSetValueExW(target, nullptr, 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    if (target != key) RegCloseKey(target);
    return static_cast<std::int32_t>(status);
  }

  std::int32_t close_key(std::uint64_t handle) override {
    return static_cast<std::int32_t>(
        RegCloseKey(reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(handle))));
  }
};

}  // namespace

std::unique_ptr<RegistryService> make_win32_registry() {
  return std::make_unique<Win32Registry>();
}

}  // namespace scanwerk
