// console_event.exe: starts a program in a process group of its own on this console, with
// standard input from NUL (an unattended run) and standard output and error as this program has
// them; once a file appears, sends the group Ctrl-Break (or Ctrl-C where the system sends no
// Ctrl-Break to a group) a given number of times (GenerateConsoleCtrlEvent) and waits for the
// program's end.
//
//   console_event.exe GO_FILE COUNT PROGRAM [ARGUMENTS...]
//
// Exit status: the program's; 90 when it could not be started, 91 when GO_FILE did not appear
// within 60 s, 92 when the program did not end within 60 s after the events (it is then ended).
// A new process group starts with Ctrl-C ignored: the program reaches it only by taking Ctrl-C
// itself, as a program that wants it as its stop key does. Ctrl-Break is never ignored.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// The argument as the command line of a program that splits it by the usual rules: in quotes,
// with the backslashes before a quote doubled.
std::wstring quoted(const wchar_t* argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t* c = argument; *c != 0; ++c) {
    if (*c == L'\\') {
      ++backslashes;
      continue;
    }
    if (*c == L'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, L'\\');
    backslashes = 0;
    out += *c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

bool appears(const wchar_t* path, DWORD timeout_ms) {
  for (DWORD waited = 0; waited < timeout_ms; waited += 50) {
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(50);
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const wchar_t* go_file = argv[1];
  const int count = static_cast<int>(std::wcstol(argv[2], nullptr, 10));
  std::wstring command;
  for (int i = 3; i < argc; ++i) {
    if (!command.empty()) command += L' ';
    command += quoted(argv[i]);
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nul;
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                      nullptr, nullptr, &start, &process)) {
    return 90;
  }
  if (!appears(go_file, 60000)) {
    TerminateProcess(process.hProcess, 91);
    return 91;
  }
  for (int i = 0; i < count; ++i) {
    // Windows sends Ctrl-Break to one group; Wine sends Ctrl-C only, to the group too.
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId)) {
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, process.dwProcessId);
    }
    // Apart enough to be two events, close enough that a run stopped by the first is still
    // there for the second.
    if (i + 1 < count) Sleep(20);
  }
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 92);
    return 92;
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
