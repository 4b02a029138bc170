// Runs a command and reports what it cost: wall time, peak resident memory and the bytes the
// process (all its threads) had read from a device, taken from /proc/PID/io while the ended
// process still waits to be reaped. The command's standard output goes to /dev/null.
//   scanwerk_measured COMMAND [ARGS...]   prints "wall_s maxrss_kib device_read_bytes status"
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "use: %s COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  const auto begin = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    // The command's own output is not wanted; this runner's line is.
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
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
  std::printf("%.4f %ld %lld %d\n", took.count(), usage.ru_maxrss, read_bytes,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
