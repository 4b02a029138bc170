// Shared pieces of the registry tests: a temporary home with its own data and settings folders
// in the environment, file helpers, child processes, and a recording program that notes the
// command line it was started with.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/services.h"
#include "support/process.h"

namespace scanwerk::testing {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void spit(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(path.c_str(), mode);
}

inline bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

inline mode_t mode_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Names in `folder` that start with "." and hold ".tmp-": leftovers of interrupted writes.
inline std::vector<std::string> leftovers(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with('.') && name.find(".tmp-") != std::string::npos) found.push_back(name);
  }
  return found;
}

struct ProcessResult {
  int status = -1;     // exit status, or 128 + signal
  std::string output;  // standard output and standard error together
};

// Runs `argv` with `extra_env` ("NAME=value") added, in `cwd` when given, and waits for it.
// The output goes to an anonymous file, not a pipe, so that a process the command leaves
// running (a launcher's child) cannot hold the wait up.
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& extra_env = {},
                                 const std::string& cwd = {}) {
  ProcessResult result;
  const int out = ::memfd_create("output", MFD_CLOEXEC);
  if (out < 0) return result;
  Environment changes;
  for (const std::string& assignment : extra_env) {
    const std::size_t equals = assignment.find('=');
    changes[assignment.substr(0, equals)] = assignment.substr(equals + 1);
  }
  Spawn how;
  how.argv = argv;
  how.environment = environment_with(changes);
  how.folder = cwd;
  how.in = 0;  // as the test's own
  how.out = out;
  how.err = out;
  const pid_t pid = spawn(how);
  if (pid < 0) {
    ::close(out);
    result.status = 127;
    return result;
  }
  result.status = wait_exit(pid);
  char buffer[4096];
  for (off_t offset = 0;;) {
    ssize_t got = ::pread(out, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  ::close(out);
  return result;
}

// The recording program: a shell script that writes its own path and its arguments, each
// ended by a NUL byte, to the file or FIFO named by SCANWERK_RECORD.
inline void write_recording_program(const std::string& path) {
  spit(path, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$SCANWERK_RECORD\"\n", 0755);
}

inline std::vector<std::string> split_record(const std::string& record) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1) {
    words.push_back(record.substr(start, end - start));
  }
  return words;
}

// Waits until a writer has written to the FIFO at `path` and closed it, and returns what it
// wrote; nothing when no writer came within `limit` (a broken launch, reported as a failure).
inline std::optional<std::string> await_fifo(const std::string& path,
                                             std::chrono::milliseconds limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd poll_fd{fd, POLLIN, 0};
    int ready = ::poll(&poll_fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // Linux reports no hang-up on a FIFO that never had a writer, so an end of data here
    // means the writer has closed it.
    char buffer[4096];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) {
      ::close(fd);
      return data;
    }
    data.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return std::nullopt;
}

// A temporary home: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point into a fresh folder for the
// test's life. The registry reads them when it is made.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/scanwerk-registry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    home = root + "/home";
    data = root + "/data home";
    config = root + "/config home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The system's settings: a folder of the test's own, so that this machine's do not count.
    system_config = root + "/etc/xdg";
    std::filesystem::create_directories(system_config);
    ::setenv("XDG_CONFIG_DIRS", system_config.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::string database() const { return data + "/scanwerk/registry.reg"; }
  std::string desktop_entry() const { return data + "/applications/scanwerk-scanwerk.desktop"; }
  std::string service_menu() const { return data + "/kio/servicemenus/scanwerk-scanwerk.desktop"; }
  std::string nautilus_script() const { return data + "/nautilus/scripts/Testlesen"; }
  std::string nemo_action() const { return data + "/nemo/actions/scanwerk-scanwerk.nemo_action"; }
  std::string thunar_actions() const { return config + "/Thunar/uca.xml"; }

  std::string root, home, data, config, system_config;
};

struct KeyResults {
  std::int32_t create = -1, set = -1, close = -1;
};

// One key written the way the registration writes it: create, set the default value (handed
// over zero-terminated), close.
inline KeyResults enter_key(RegistryService& registry, const std::string& key_path,
                            const std::string& value) {
  KeyResults results;
  std::uint64_t handle = 0;
  results.create = registry.create_key(kHkeyClassesRoot, key_path + '\0', handle);
  if (results.create != kErrorSuccess) return results;
  results.set = registry.set_value(handle, "", kRegSz, value + '\0', 0);
  results.close = registry.close_key(handle);
  return results;
}

// The folder verb "Testlesen" for the program at `program`; the result of the second key.
inline std::int32_t register_program(RegistryService& registry, const std::string& program) {
  KeyResults label = enter_key(registry, "folder\\shell\\scanwerk", "Testlesen");
  if (label.create != 0 || label.set != 0) return label.create != 0 ? label.create : label.set;
  KeyResults command = enter_key(registry, "folder\\shell\\scanwerk\\command", program + " %1");
  return command.create != 0 ? command.create : command.set;
}

}  // namespace scanwerk::testing
