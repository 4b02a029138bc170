/*
 * Makes a uniquely named folder below the temporary folder, fills it on request, and deletes it
 * with its contents when the object goes. Folder and file paths pass through full(), whose prefix
 * lifts the MAX_PATH limit. Making throws std::runtime_error on failure; the removal ignores
 * results, so what cannot be deleted stays behind.
 */
#include "win_tree.h"

#include <stdexcept>
#include <vector>

#include "platform/win32/wide.h"

namespace scanwerk::testing {

namespace {

// `folder` must end in a backslash, since the search pattern and the entries' paths are appended
// directly.
void remove_all(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + name;
      // A read-only file could not be deleted; `data` still holds the attributes as found, so the
      // tests below are unaffected.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // Entering a junction or folder link would delete the target's contents; only the link
        // itself goes, by the next call.
        if (!link) remove_all(path + L"\\");
        RemoveDirectoryW(path.c_str());
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

WinTree::WinTree() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0) throw std::runtime_error("GetTempPathW failed");
  for (unsigned attempt = 0;; ++attempt) {
    const std::wstring candidate =
        std::wstring(temp, length) + L"scanwerk-test-" + std::to_wstring(GetCurrentProcessId()) +
        L"-" + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      wide_root_ = candidate + L"\\";
      break;
    }
    // Reached only after a failed attempt; the 102nd failure (attempt 101) throws.
    if (attempt > 100) throw std::runtime_error("cannot make a test folder");
  }
  root_ = win32::to_utf8(wide_root_);
}

WinTree::~WinTree() {
  remove_all(L"\\\\?\\" + wide_root_);
}

std::wstring WinTree::full(const std::wstring& relative) const {
  return L"\\\\?\\" + wide_root_ + relative;
}

void WinTree::folder(const std::wstring& relative) const {
  std::size_t at = 0;
  for (;;) {
    at = relative.find(L'\\', at);
    // For "a\b" the parts are "a", then "a\b": parents come first, and existing ones are accepted.
    const std::wstring part = relative.substr(0, at);
    if (!CreateDirectoryW(full(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      throw std::runtime_error("cannot make a folder");
    }
    if (at == std::wstring::npos) return;
    ++at;
  }
}

void WinTree::file(const std::wstring& relative, std::size_t bytes) const {
  const std::size_t slash = relative.rfind(L'\\');
  if (slash != std::wstring::npos) folder(relative.substr(0, slash));
  HANDLE out = CreateFileW(full(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make a file");
  std::vector<unsigned char> chunk(1 << 16);
  for (std::size_t done = 0; done < bytes;) {
    const std::size_t n = std::min(chunk.size(), bytes - done);
    // The offset counts from the file's start, so the pattern runs on across the 65536-byte
    // chunks.
    for (std::size_t i = 0; i < n; ++i) chunk[i] = pattern_byte(done + i);
    DWORD written = 0;
    if (!WriteFile(out, chunk.data(), static_cast<DWORD>(n), &written, nullptr) || written != n) {
      CloseHandle(out);
      throw std::runtime_error("cannot write a file");
    }
    done += n;
  }
  CloseHandle(out);
}

}  // namespace scanwerk::testing
