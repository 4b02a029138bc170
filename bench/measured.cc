// Runs a command and reports what it cost: wall time, peak resident memory, the bytes the process
// (all its threads) had read from a device, taken from /proc/PID/io while the ended process still
// waits to be reaped, and how busy the device was meanwhile. The command's standard output goes
// to /dev/null.
//   scanwerk_measured [--prime MIB] [--device NAME] COMMAND [ARGS...]
// prints "wall_s maxrss_kib device_read_bytes status busy_share queue_depth".
//   --prime MIB    touches MIB of fresh memory and gives it back just before the command starts,
//                  so that every command meets memory in the same state: on a virtual machine
//                  whose balloon hands freed pages back to the host, the first touch of a page
//                  costs a trip to the host, and a command that follows a cache drop would pay
//                  for pages that one run straight after another gets cheaply.
//   --device NAME  the block device (vda, sda1) whose /sys/class/block/NAME/stat gives the
//                  share of the wall time it was busy (io_ticks) and the mean number of requests
//                  in flight (time_in_queue / wall time); -1 for both without it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "device_ticks.h"

namespace {

using scanwerk::bench::device_ticks;
using scanwerk::bench::DeviceTicks;

void prime(std::size_t mib) {
  if (mib == 0) return;
  const std::size_t bytes = mib << 20;
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  for (std::size_t at = 0; at < bytes; at += 4096) static_cast<volatile char*>(memory)[at] = 1;
  munmap(memory, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t prime_mib = 0;
  std::string device;
  int first = 1;
  while (first + 1 < argc && argv[first][0] == '-' && argv[first][1] == '-') {
    if (std::strcmp(argv[first], "--prime") == 0) {
      prime_mib = std::strtoull(argv[first + 1], nullptr, 10);
    } else if (std::strcmp(argv[first], "--device") == 0) {
      device = argv[first + 1];
    } else {
      break;
    }
    first += 2;
  }
  if (first >= argc) {
    std::fprintf(stderr, "use: %s [--prime MIB] [--device NAME] COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  prime(prime_mib);
  const DeviceTicks before = device_ticks(device);
  const auto begin = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    // The command's own output is not wanted; this runner's line is.
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    execvp(argv[first], argv + first);
    _exit(127);
  }
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
  const DeviceTicks after = device_ticks(device);
  long long read_bytes = -1;
  {
    std::ifstream in("/proc/" + std::to_string(child) + "/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value) {
      if (key == "read_bytes:") read_bytes = value;
    }
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  double busy = -1, depth = -1;
  if (before.known && after.known && took.count() > 0) {
    const double wall_ms = took.count() * 1000;
    busy = (after.busy_ms - before.busy_ms) / wall_ms;
    depth = (after.queue_ms - before.queue_ms) / wall_ms;
  }
  std::printf("%.4f %ld %lld %d %.3f %.2f\n", took.count(), usage.ru_maxrss, read_bytes,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), busy, depth);
  return 0;
}
