// Test support for the fault filesystem: a mounted scanwerk_faultfs on a fresh temporary mount
// point, subprocesses with a hard timeout, and the checks for leftovers (descriptors, mounts).
//
// Use:
//   FaultMount fs(description);          // writes the description, mounts, waits for it
//   SKIP_OR_ASSERT_MOUNTED(fs);          // GTEST_SKIP when FUSE cannot be had here
//   ... work below fs.root() ...
//   EXPECT_TRUE(fs.unmount());           // unmounted, the filesystem ended with status 0
// The destructor unmounts on every other path (fusermount3 -u, then -uz, then SIGKILL) and
// removes the temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/process.h"

namespace scanwerk::faultfs {

using std::chrono::milliseconds;

struct ProcessResult {
  bool timed_out = false;
  int exit_status = -1;          // the exit status when the process exited, else -1
  int signal = 0;                // the signal that ended it, else 0
  std::string out;               // standard output
  std::string err;               // standard error
  std::string describe() const;  // "exit 0", "signal 11", "timed out" for messages
};

// Runs `argv` (argv[0] a path, or a name looked up in PATH) with standard input from /dev/null,
// the environment of this process plus `env` ("NAME=value", replacing same names), in a process
// group of its own. After `timeout` the whole group is killed and timed_out set.
ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          milliseconds timeout);

// A descriptor that is closed on every path out of a test.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset();

 private:
  int fd_;
};

using testing::open_descriptor_count;
// True when `path` is a mount point in /proc/self/mounts.
bool is_mounted(const std::string& path);

class FaultMount {
 public:
  struct Options {
    bool trace = false;  // record every request (trace())
    // Files open without a FLUSH on close (see faultfs_main.cc), for runs ended by a signal
    // while the single-threaded daemon is busy.
    bool noflush = false;
    milliseconds mount_timeout{15000};
  };

  explicit FaultMount(const std::string& description) : FaultMount(description, Options{}) {}
  FaultMount(const std::string& description, Options options);
  ~FaultMount();
  FaultMount(const FaultMount&) = delete;
  FaultMount& operator=(const FaultMount&) = delete;

  bool mounted() const { return mounted_; }
  // Set when FUSE is missing or mounting is not permitted here.
  const std::string& skip_reason() const { return skip_reason_; }
  // Set when the filesystem could not be started for another reason (a bad description).
  const std::string& error() const { return error_; }

  // The mount point, without a final "/".
  const std::string& root() const { return mount_point_; }
  std::string path(const std::string& relative) const { return mount_point_ + "/" + relative; }

  // Unmounts with fusermount3 -u and waits for the filesystem to end. Succeeds when it ended
  // with status 0 and the mount point is gone from /proc/self/mounts; a busy mount fails here
  // (the destructor then unmounts lazily).
  ::testing::AssertionResult unmount();
  // The trace written so far; complete once unmounted.
  std::string trace() const;
  // What the filesystem wrote to its standard error.
  std::string log() const;
  // The filesystem's process (its one request thread).
  pid_t daemon_pid() const { return pid_; }

 private:
  void stop_hard();
  bool wait_exit(milliseconds timeout);

  std::string dir_;
  std::string mount_point_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int exit_status_ = -1;
  bool mounted_ = false;
  std::string skip_reason_;
  std::string error_;
};

// The path of the scanwerk_faultfs executable.
std::string faultfs_binary();

}  // namespace scanwerk::faultfs

// Skips the test when FUSE is not available here, fails it when the filesystem would not start.
#define SKIP_OR_ASSERT_MOUNTED(fs)                                                     \
  do {                                                                                 \
    if (!(fs).skip_reason().empty()) GTEST_SKIP() << (fs).skip_reason();               \
    ASSERT_TRUE((fs).mounted()) << "fault filesystem did not start: " << (fs).error(); \
  } while (false)
