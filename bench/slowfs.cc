// scanwerk_slowfs: a slow device for the benchmarks, as a FUSE filesystem. It holds FILES files of
// SIZE bytes each in its root folder (generated content: nothing is stored per file) and serves
// one request at a time, single-threaded, at a fixed rate: a read of n bytes keeps the device busy
// for n * MS_PER_MIB / 1 MiB milliseconds, and the next request waits until the device is free.
// A run over one mount therefore takes about SIZE * FILES at that rate, however many requests the
// reader has in flight, and its figures stay steady on a loaded machine.
//
//   scanwerk_slowfs [--files N] [--size BYTES] [--ms-per-mib MS] [--direct] MOUNTPOINT
//
// Defaults: 10 files of 10,000,000 bytes, 20 ms per MiB (about 50 MB/s). The files are named
// f00.bin, f01.bin, ...; byte k of file i is pattern((k + 4099 i) mod 1 MiB), the same on every
// mount. The kernel's page cache is used as for any filesystem (its read-ahead sends requests
// ahead of the reader; the cached pages of a file are dropped when it is opened again), unless
// --direct, where every read of the reader is one request.
//
// It runs in the foreground until it is unmounted (fusermount3 -u, umount) or gets SIGTERM or
// SIGINT. Exit status: 0 after unmounting, 2 wrong arguments, 4 FUSE could not be set up or
// mounting failed, 5 the request loop failed.
#define FUSE_USE_VERSION 31

#include <fuse.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kFileShift = 4099;  // each file starts at another place of the pattern

struct Device {
  int files = 10;
  std::int64_t size = 10'000'000;
  double ms_per_mib = 20;
  bool direct = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<char> pattern;  // 2 MiB: any span of up to 1 MiB is one copy from it
  timespec busy_until{};      // when the device has served the requests taken so far
};

Device& device() {
  return *static_cast<Device*>(fuse_get_context()->private_data);
}

std::string file_name(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "f%02d.bin", index);
  return name;
}

// The index of the file at PATH ("/f07.bin"), or -1 when there is none.
int file_index(const char* path) {
  const Device& d = device();
  for (int i = 0; i < d.files; ++i) {
    if (path[0] == '/' && std::strcmp(path + 1, file_name(i).c_str()) == 0) return i;
  }
  return -1;
}

void fill_stat(int index, struct stat* st) {
  const Device& d = device();
  std::memset(st, 0, sizeof *st);
  st->st_uid = d.uid;
  st->st_gid = d.gid;
  st->st_mtime = 946'080'000;  // 24.12.1999
  st->st_atime = st->st_mtime;
  st->st_ctime = st->st_mtime;
  if (index < 0) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
    st->st_ino = 1;
  } else {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_ino = static_cast<ino_t>(index) + 2;
    st->st_size = d.size;
    st->st_blksize = 4096;
    st->st_blocks = (d.size + 511) / 512;
  }
}

// Holds the calling request until the device has spent LENGTH bytes' time on it after every
// request before it. The time runs on from when the device last became free, so the time FUSE
// itself takes between requests is not added on top while requests queue.
void serve(std::int64_t length) {
  Device& d = device();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec start = d.busy_until;
  if (now.tv_sec > start.tv_sec || (now.tv_sec == start.tv_sec && now.tv_nsec > start.tv_nsec)) {
    start = now;
  }
  const auto ns = static_cast<std::int64_t>(static_cast<double>(length) * d.ms_per_mib * 1e6 /
                                            static_cast<double>(kMiB));
  std::int64_t total = start.tv_nsec + ns;
  d.busy_until.tv_sec = start.tv_sec + static_cast<time_t>(total / 1'000'000'000);
  d.busy_until.tv_nsec = static_cast<long>(total % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &d.busy_until, nullptr) == EINTR) {
  }
}

void* fs_init(fuse_conn_info*, fuse_config* cfg) {
  // The tree never changes: names and attributes may be kept; the bytes come from here after
  // every open, so that a run after a cache drop or after another run reads the device again.
  cfg->entry_timeout = 3600;
  cfg->attr_timeout = 3600;
  cfg->negative_timeout = 3600;
  cfg->kernel_cache = 0;
  cfg->use_ino = 1;
  cfg->direct_io = device().direct ? 1 : 0;
  return fuse_get_context()->private_data;
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info*) {
  if (std::strcmp(path, "/") == 0) {
    fill_stat(-1, st);
    return 0;
  }
  const int index = file_index(path);
  if (index < 0) return -ENOENT;
  fill_stat(index, st);
  return 0;
}

int fs_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info*,
               fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOTDIR;
  const auto none = static_cast<fuse_fill_dir_flags>(0);
  struct stat st {};
  fill_stat(-1, &st);
  filler(buf, ".", &st, 0, none);
  filler(buf, "..", &st, 0, none);
  for (int i = 0; i < device().files; ++i) {
    fill_stat(i, &st);
    filler(buf, file_name(i).c_str(), &st, 0, none);
  }
  return 0;
}

int fs_open(const char* path, fuse_file_info* fi) {
  const int index = file_index(path);
  if (index < 0) return -ENOENT;
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  fi->fh = static_cast<std::uint64_t>(index);
  fi->direct_io = device().direct ? 1 : 0;
  return 0;
}

int fs_read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  const Device& d = device();
  if (offset < 0) return -EINVAL;
  if (offset >= d.size) return 0;
  std::int64_t length = std::min<std::int64_t>(static_cast<std::int64_t>(size), d.size - offset);
  serve(length);
  const auto index = static_cast<std::int64_t>(fi->fh);
  std::int64_t done = 0;
  while (done < length) {
    const std::int64_t at = (offset + done + kFileShift * index) % kMiB;
    const std::int64_t piece = std::min(length - done, kMiB);
    std::memcpy(buf + done, d.pattern.data() + at, static_cast<std::size_t>(piece));
    done += piece;
  }
  return static_cast<int>(length);
}

int fs_statfs(const char*, struct statvfs* st) {
  const Device& d = device();
  std::memset(st, 0, sizeof *st);
  st->f_bsize = 4096;
  st->f_frsize = 4096;
  st->f_blocks = static_cast<fsblkcnt_t>((d.size * d.files + 4095) / 4096);
  st->f_files = static_cast<fsfilcnt_t>(d.files + 1);
  st->f_namemax = 255;
  return 0;
}

int usage() {
  std::fputs(
      "usage: scanwerk_slowfs [--files N] [--size BYTES] [--ms-per-mib MS] [--direct] "
      "MOUNTPOINT\n",
      stderr);
  return 2;
}

// A number from TEXT, or false when TEXT is not one whole number (decimal) at least MIN.
bool whole_number(const char* text, long long min, long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && out >= min;
}

}  // namespace

int main(int argc, char** argv) {
  Device d;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    long long number = 0;
    if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) {
      if (!whole_number(argv[++i], 0, number) || number > 100) return usage();
      d.files = static_cast<int>(number);
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (!whole_number(argv[++i], 0, number)) return usage();
      d.size = number;
    } else if (std::strcmp(argv[i], "--ms-per-mib") == 0 && i + 1 < argc) {
      char* end = nullptr;
      d.ms_per_mib = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(d.ms_per_mib >= 0)) return usage();
    } else if (std::strcmp(argv[i], "--direct") == 0) {
      d.direct = true;
    } else {
      return usage();
    }
  }
  if (argc - i != 1) return usage();
  const char* mount_point = argv[i];

  d.uid = getuid();
  d.gid = getgid();
  d.pattern.resize(2 * kMiB);
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::int64_t k = 0; k < kMiB; ++k) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    d.pattern[static_cast<std::size_t>(k)] = static_cast<char>(state >> 56);
  }
  std::copy(d.pattern.begin(), d.pattern.begin() + kMiB, d.pattern.begin() + kMiB);

  fuse_operations ops{};
  ops.init = fs_init;
  ops.getattr = fs_getattr;
  ops.readdir = fs_readdir;
  ops.open = fs_open;
  ops.read = fs_read;
  ops.statfs = fs_statfs;

  std::string args0 = argv[0];
  std::string opt_flag = "-o";
  std::string opts = "fsname=scanwerk_slowfs,subtype=slowfs,ro";
  char* fuse_argv[] = {args0.data(), opt_flag.data(), opts.data(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  fuse* f = fuse_new(&args, &ops, sizeof ops, &d);
  fuse_opt_free_args(&args);
  if (f == nullptr) return 4;
  if (fuse_mount(f, mount_point) != 0) {
    fuse_destroy(f);
    return 4;
  }
  fuse_session* session = fuse_get_session(f);
  fuse_set_signal_handlers(session);
  // fuse_loop, not fuse_loop_mt: one request at a time, as one disk arm.
  int loop = fuse_loop(f);
  fuse_remove_signal_handlers(session);
  fuse_unmount(f);
  fuse_destroy(f);
  return loop == 0 ? 0 : 5;
}
