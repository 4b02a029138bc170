// Reads every regular file of a tree completely, in the walk's order, with one of several ways of
// keeping requests in flight, and reports how long the reading took:
//   scanwerk_small_reads [--device NAME] [--setup coop|defer|sqpoll|none] [--async-reads yes|no]
//                        STRATEGY TREE
// (--setup: the ring's set-up flags, coop by default: SINGLE_ISSUER and COOP_TASKRUN;
// --async-reads yes: uring:D's reads go to the ring's worker threads at once.)
// STRATEGY is one of
//   serial          one thread: open, read, close per file
//   scanwerk        the program's own reading pass: its walk over its POSIX disk, whose helper
//                   threads list ahead and open and start reads ahead in the walk's order (after
//                   its own counting pass, untimed); the files it reads are the tree's, listed
//                   by the program itself
//   uring:D         io_uring with D files in flight: open (into a registered descriptor slot),
//                   read of up to two blocks and close, linked, many files to one submission;
//                   the reader consumes the files in order as their reads complete
//   uring-async:D   the same, with the reads handed to the ring's worker threads at once
//                   (IOSQE_ASYNC) instead of tried without blocking first
//   uring-ahead:D   io_uring opens D files ahead and drops and queues their pages with two
//                   fadvise requests (DONTNEED, WILLNEED); the reader takes the descriptors in
//                   order and reads them with pread, as the program's read-ahead hands them on
//   parallel:N      N threads each open, read and close whole files in any order: no walk
//                   order, a measure of what the device gives
// The tree is first listed and sized (getdents and fstatat, as the counting pass does), so that
// the reading finds the names and the inodes cached and the file data cold.
//
// Prints one line: "STRATEGY FILES BYTES SECONDS" (the reading alone), then the counting pass's
// seconds, the device's busy share and mean queue depth over the reading (with --device), and
// whether the bytes read equal the sizes listed. Exits with 1 when they do not.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_ticks.h"
#include "pass_run.h"
#include "walk/walk.h"

#ifdef SCANWERK_WITH_URING
#include <liburing.h>
#endif

namespace {

constexpr std::size_t kBlockBytes = 64512;
constexpr std::size_t kPageBytes = 4096;
// The bytes of a file queued ahead (uring-ahead), as much as the program's read-ahead queues.
constexpr std::uint64_t kAheadFileBytes = 4u << 20;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct Folder {
  std::size_t parent;
  std::string name;
};

struct File {
  std::uint32_t folder;
  std::string name;
  std::uint64_t size;
  std::uint64_t inode;
};

struct Tree {
  std::string root;
  std::vector<Folder> folders;
  std::vector<File> files;
  std::uint64_t device = 0;
  std::uint64_t total_bytes = 0;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "scanwerk_small_reads: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

// Below the folder, no link followed, no other filesystem entered: as the program opens.
open_how beneath(int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  return how;
}

int open_beneath(int dirfd, const char* name, int flags) {
  open_how how = beneath(flags);
  for (;;) {
    const long fd = syscall(SYS_openat2, dirfd, name, &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
  }
}

// ---- the counting pass -------------------------------------------------------------------------

struct Dirent64 {
  std::uint64_t ino;
  std::int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

void list_folder(Tree& tree, std::uint32_t index, int fd) {
  std::vector<std::string> files, folders;
  std::vector<std::uint64_t> space((1 << 16) / sizeof(std::uint64_t));
  char* const buffer = reinterpret_cast<char*>(space.data());
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, space.size() * sizeof(std::uint64_t));
    if (got < 0) fail("getdents64 in " + tree.folders[index].name);
    if (got == 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const Dirent64*>(buffer + at);
      at += entry->reclen;
      const std::string name = entry->name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->type;
      if (type == DT_UNKNOWN) {
        struct stat info;
        if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      if (type == DT_REG) files.push_back(name);
      if (type == DT_DIR) folders.push_back(name);
    }
  }
  // A folder's files come before its sub-folders, each in the listing's order.
  for (std::string& name : files) {
    struct stat info;
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    tree.total_bytes += size;
    tree.files.push_back(
        File{index, std::move(name), size, static_cast<std::uint64_t>(info.st_ino)});
  }
  for (std::string& name : folders) {
    const int sub = open_beneath(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (sub < 0) continue;
    tree.folders.push_back(Folder{index, std::move(name)});
    list_folder(tree, static_cast<std::uint32_t>(tree.folders.size() - 1), sub);
    close(sub);
  }
}

Tree list_tree(const std::string& root) {
  Tree tree;
  tree.root = root;
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(root);
  struct stat info;
  if (fstat(fd, &info) != 0) fail(root);
  tree.device = static_cast<std::uint64_t>(info.st_dev);
  tree.folders.push_back(Folder{kNone, root});
  list_folder(tree, 0, fd);
  close(fd);
  return tree;
}

// ---- folders for the reading -------------------------------------------------------------------

// An open folder, kept while a file in flight or a sub-folder needs it.
struct Dir {
  int fd;
  std::shared_ptr<Dir> parent;
  Dir(int fd_in, std::shared_ptr<Dir> parent_in) : fd(fd_in), parent(std::move(parent_in)) {}
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() {
    if (fd >= 0) close(fd);
  }
};

// Opens folders relative to their parents, on the thread that hands out the work.
class Dirs {
 public:
  explicit Dirs(const Tree& tree) : tree_(tree), open_(tree.folders.size()) {
    const int fd = open(tree.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(tree.root);
    root_ = std::make_shared<Dir>(fd, nullptr);
    open_[0] = root_;
  }
  std::shared_ptr<Dir> get(std::size_t index) {
    if (std::shared_ptr<Dir> dir = open_[index].lock()) return dir;
    std::shared_ptr<Dir> parent = get(tree_.folders[index].parent);
    const int fd =
        open_beneath(parent->fd, tree_.folders[index].name.c_str(), O_RDONLY | O_DIRECTORY);
    auto dir = std::make_shared<Dir>(fd, std::move(parent));
    open_[index] = dir;
    return dir;
  }

 private:
  const Tree& tree_;
  std::vector<std::weak_ptr<Dir>> open_;
  std::shared_ptr<Dir> root_;
};

// ---- reading -----------------------------------------------------------------------------------

struct Buffer {
  explicit Buffer(std::size_t bytes)
      : data(static_cast<char*>(std::aligned_alloc(kPageBytes, round_up(bytes)))) {
    if (data == nullptr) fail("aligned_alloc");
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { std::free(data); }
  static std::size_t round_up(std::size_t bytes) {
    return (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
  }
  char* data;
};

struct Outcome {
  std::uint64_t bytes = 0;
  std::uint64_t failures = 0;
};

// Reads the file to its end in blocks, as the program's reader does (a short read is followed by
// one more, which meets the end).
std::int64_t read_to_end(int fd, char* block) {
  std::int64_t offset = 0;
  for (;;) {
    const ssize_t got = pread(fd, block, kBlockBytes, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) return offset;
    offset += got;
  }
}

int open_file(int dirfd, const File& file) {
  return open_beneath(dirfd, file.name.c_str(), O_RDONLY | O_NOCTTY);
}

void read_opened(int fd, char* block, Outcome& outcome) {
  const std::int64_t got = fd >= 0 ? read_to_end(fd, block) : -1;
  if (got < 0) {
    ++outcome.failures;
  } else {
    outcome.bytes += static_cast<std::uint64_t>(got);
  }
  if (fd >= 0) close(fd);
}

Outcome read_serial(const Tree& tree) {
  Dirs dirs(tree);
  Buffer block(kBlockBytes);
  Outcome outcome;
  for (const File& file : tree.files) {
    read_opened(open_file(dirs.get(file.folder)->fd, file), block.data, outcome);
  }
  return outcome;
}

// The program's own reader: its reading pass (rek_dir over the POSIX disk, with its listing
// ahead and its read-ahead), after its own counting pass, which is not timed, exactly as
// scanwerk_passes runs both. Made before the reading is timed; read() is the timed part.
class ProgramReader {
 public:
  explicit ProgramReader(const std::string& root) : start_(with_slash(root)), run_(start_) {
    scanwerk::RunState& state = run_.state();
    state.walk.reading_pass = false;
    scanwerk::rek_dir(state, start_);
    state.walk.folder_count = state.walk.file_count = 0;
    state.walk.reading_pass = true;
  }
  Outcome read() {
    scanwerk::RunState& state = run_.state();
    scanwerk::rek_dir(state, start_);
    Outcome outcome;
    outcome.bytes = static_cast<std::uint64_t>(state.read.bytes_read);
    outcome.failures = static_cast<std::uint64_t>(state.errors.error_count);
    return outcome;
  }

 private:
  static std::string with_slash(std::string path) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path;
  }
  std::string start_;
  scanwerk::bench::PassRun run_;
};

std::vector<std::string> relative_paths(const Tree& tree) {
  std::vector<std::string> paths(tree.folders.size());
  for (std::size_t k = 1; k < tree.folders.size(); ++k) {
    const std::size_t parent = tree.folders[k].parent;
    paths[k] = (parent == 0 ? "" : paths[parent] + "/") + tree.folders[k].name;
  }
  return paths;
}

Outcome read_parallel(const Tree& tree, std::size_t threads_wanted) {
  const std::vector<std::string> folder_paths = relative_paths(tree);
  const int root = open(tree.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) fail(tree.root);
  std::atomic<std::size_t> next{0};
  std::vector<Outcome> outcomes(threads_wanted);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < threads_wanted; ++t) {
    threads.emplace_back([&, t] {
      Buffer block(kBlockBytes);
      for (std::size_t j = next.fetch_add(1); j < tree.files.size(); j = next.fetch_add(1)) {
        const File& file = tree.files[j];
        const std::string& folder = folder_paths[file.folder];
        const std::string path = folder.empty() ? file.name : folder + "/" + file.name;
        read_opened(open_beneath(root, path.c_str(), O_RDONLY | O_NOCTTY), block.data, outcomes[t]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  close(root);
  Outcome outcome;
  for (const Outcome& part : outcomes) {
    outcome.bytes += part.bytes;
    outcome.failures += part.failures;
  }
  return outcome;
}

#ifdef SCANWERK_WITH_URING

struct UringOptions {
  // One thread submits and reaps; completions need not interrupt it.
  unsigned setup_flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN;
  // Reads handed to the ring's worker threads at once instead of tried without blocking first.
  bool async_reads = false;
};

bool parse_setup(const std::string& name, UringOptions& options) {
  if (name == "coop") {
    options.setup_flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN;
  } else if (name == "defer") {
    options.setup_flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
  } else if (name == "sqpoll") {
    options.setup_flags = IORING_SETUP_SQPOLL;
  } else if (name == "none") {
    options.setup_flags = 0;
  } else {
    return false;
  }
  return true;
}

// user_data: the file's index and the request.
enum Request : std::uint64_t { kOpen = 0, kRead = 1, kClose = 2, kDrop = 3, kAhead = 4 };
std::uint64_t tag_of(std::size_t file, Request request) {
  return (static_cast<std::uint64_t>(file) << 3) | request;
}

class Ring {
 public:
  Ring(unsigned entries, const UringOptions& options) {
    io_uring_params params{};
    params.flags = options.setup_flags;
    params.sq_thread_idle = 50;
    int rc = io_uring_queue_init_params(entries, &ring_, &params);
    if (rc == -EINVAL) {
      params = io_uring_params{};
      rc = io_uring_queue_init_params(entries, &ring_, &params);
    }
    if (rc < 0) {
      errno = -rc;
      fail("io_uring_queue_init");
    }
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  ~Ring() { io_uring_queue_exit(&ring_); }

  io_uring* get() { return &ring_; }
  // A free submission entry; when the queue is full its entries are submitted first.
  io_uring_sqe* sqe() {
    for (;;) {
      if (io_uring_sqe* entry = io_uring_get_sqe(&ring_)) return entry;
      io_uring_submit(&ring_);
    }
  }
  template <typename Handle>
  void reap(Handle handle) {
    io_uring_cqe* cqe;
    unsigned head, seen = 0;
    io_uring_for_each_cqe(&ring_, head, cqe) {
      handle(cqe->user_data >> 3, static_cast<Request>(cqe->user_data & 7), cqe->res);
      ++seen;
    }
    io_uring_cq_advance(&ring_, seen);
  }
  template <typename Handle>
  void wait_and_reap(Handle handle) {
    const int rc = io_uring_submit_and_wait(&ring_, 1);
    if (rc < 0 && rc != -EINTR && rc != -EAGAIN && rc != -EBUSY) {
      errno = -rc;
      fail("io_uring_submit_and_wait");
    }
    reap(handle);
  }

 private:
  io_uring ring_;
};

unsigned ring_entries(std::size_t depth) {
  unsigned entries = 8;
  while (entries < 4 * depth) entries *= 2;
  return entries;
}

// Requests of two blocks: a file of up to one request is opened, read and closed by three linked
// requests; a longer one is read on request by request and then closed.
constexpr std::size_t kRequestBytes = 2 * kBlockBytes;

struct UringSlot {
  std::shared_ptr<Dir> dir;
  std::uint64_t done_bytes = 0;
  bool failed = false;
  bool read_done = false;
  bool closed = false;
};

Outcome read_uring(const Tree& tree, std::size_t depth, const UringOptions& options) {
  const std::size_t n = tree.files.size();
  Ring ring(ring_entries(depth), options);
  if (const int rc = io_uring_register_files_sparse(ring.get(), static_cast<unsigned>(depth));
      rc < 0) {
    errno = -rc;
    fail("io_uring_register_files_sparse");
  }
  const std::size_t stride = Buffer::round_up(kRequestBytes);
  Buffer buffers(stride * depth);
  std::vector<UringSlot> slots(depth);
  // A registered descriptor belongs to the ring alone: O_CLOEXEC is refused for it.
  open_how how = beneath(O_RDONLY | O_NOCTTY);
  how.flags &= ~static_cast<std::uint64_t>(O_CLOEXEC);
  Dirs dirs(tree);
  auto buffer_of = [&](std::size_t slot) { return buffers.data + slot * stride; };

  auto start = [&](std::size_t i) {
    const std::size_t s = i % depth;
    const File& file = tree.files[i];
    slots[s] = UringSlot{dirs.get(file.folder)};
    const bool one_request = file.size < kRequestBytes;
    io_uring_sqe* open_sqe = ring.sqe();
    io_uring_prep_openat2_direct(open_sqe, slots[s].dir->fd, file.name.c_str(),
                                 const_cast<open_how*>(&how), static_cast<unsigned>(s));
    open_sqe->flags |= IOSQE_IO_HARDLINK;
    io_uring_sqe_set_data64(open_sqe, tag_of(i, kOpen));
    io_uring_sqe* read_sqe = ring.sqe();
    io_uring_prep_read(read_sqe, static_cast<int>(s), buffer_of(s), kRequestBytes, 0);
    read_sqe->flags |= IOSQE_FIXED_FILE | (one_request ? IOSQE_IO_HARDLINK : 0) |
                       (options.async_reads ? IOSQE_ASYNC : 0);
    io_uring_sqe_set_data64(read_sqe, tag_of(i, kRead));
    if (one_request) {
      io_uring_sqe* close_sqe = ring.sqe();
      io_uring_prep_close_direct(close_sqe, static_cast<unsigned>(s));
      io_uring_sqe_set_data64(close_sqe, tag_of(i, kClose));
    }
  };
  auto handle = [&](std::size_t i, Request request, int res) {
    UringSlot& slot = slots[i % depth];
    const File& file = tree.files[i];
    if (request == kOpen) {
      if (res < 0) slot.failed = true;
    } else if (request == kRead) {
      if (res < 0) {
        slot.failed = true;
        slot.read_done = true;
        if (file.size >= kRequestBytes) {
          io_uring_sqe* sqe = ring.sqe();
          io_uring_prep_close_direct(sqe, static_cast<unsigned>(i % depth));
          io_uring_sqe_set_data64(sqe, tag_of(i, kClose));
        }
      } else {
        slot.done_bytes += static_cast<std::uint64_t>(res);
        // A regular file's read comes back short only at its end.
        const bool more = res > 0 && (static_cast<std::size_t>(res) == kRequestBytes ||
                                      slot.done_bytes < file.size);
        if (more && file.size >= kRequestBytes) {
          io_uring_sqe* sqe = ring.sqe();
          io_uring_prep_read(sqe, static_cast<int>(i % depth), buffer_of(i % depth), kRequestBytes,
                             slot.done_bytes);
          sqe->flags |= IOSQE_FIXED_FILE | (options.async_reads ? IOSQE_ASYNC : 0);
          io_uring_sqe_set_data64(sqe, tag_of(i, kRead));
        } else {
          // A file that grew past one request is not read on: its close was linked.
          if (more) slot.failed = true;
          slot.read_done = true;
          if (file.size >= kRequestBytes) {
            io_uring_sqe* sqe = ring.sqe();
            io_uring_prep_close_direct(sqe, static_cast<unsigned>(i % depth));
            io_uring_sqe_set_data64(sqe, tag_of(i, kClose));
          }
        }
      }
    } else if (request == kClose) {
      slot.closed = true;
    }
  };

  Outcome outcome;
  std::size_t started = 0;
  for (std::size_t i = 0; i < n; ++i) {
    while (started < n && started < i + depth) start(started++);
    UringSlot& slot = slots[i % depth];
    ring.reap(handle);
    while (!(slot.read_done && slot.closed)) ring.wait_and_reap(handle);
    if (slot.failed) {
      ++outcome.failures;
    } else {
      outcome.bytes += slot.done_bytes;
    }
    slot.dir.reset();
  }
  return outcome;
}

struct AheadSlot {
  std::shared_ptr<Dir> dir;
  int fd = -1;
  bool opened = false;
  int advice_pending = 0;
};

Outcome read_uring_ahead(const Tree& tree, std::size_t depth, const UringOptions& options) {
  const std::size_t n = tree.files.size();
  Ring ring(ring_entries(depth), options);
  std::vector<AheadSlot> slots(depth);
  const open_how how = beneath(O_RDONLY | O_NOCTTY);
  Dirs dirs(tree);
  Buffer block(kBlockBytes);

  auto start = [&](std::size_t i) {
    AheadSlot& slot = slots[i % depth];
    slot = AheadSlot{dirs.get(tree.files[i].folder)};
    io_uring_sqe* sqe = ring.sqe();
    io_uring_prep_openat2(sqe, slot.dir->fd, tree.files[i].name.c_str(),
                          const_cast<open_how*>(&how));
    io_uring_sqe_set_data64(sqe, tag_of(i, kOpen));
  };
  auto handle = [&](std::size_t i, Request request, int res) {
    AheadSlot& slot = slots[i % depth];
    if (request == kOpen) {
      slot.opened = true;
      slot.fd = res;
      if (res < 0) return;
      const File& file = tree.files[i];
      io_uring_sqe* drop = ring.sqe();
      io_uring_prep_fadvise(drop, res, 0, 0, POSIX_FADV_DONTNEED);
      drop->flags |= IOSQE_IO_HARDLINK;
      io_uring_sqe_set_data64(drop, tag_of(i, kDrop));
      io_uring_sqe* ahead = ring.sqe();
      io_uring_prep_fadvise(ahead, res, 0, static_cast<off_t>(std::min(file.size, kAheadFileBytes)),
                            POSIX_FADV_WILLNEED);
      io_uring_sqe_set_data64(ahead, tag_of(i, kAhead));
      slot.advice_pending = 2;
    } else {
      --slot.advice_pending;
    }
  };

  Outcome outcome;
  std::size_t started = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ring.reap(handle);
    while (started < n && started < i + depth) start(started++);
    io_uring_submit(ring.get());
    AheadSlot& slot = slots[i % depth];
    while (!slot.opened) ring.wait_and_reap(handle);
    int fd = slot.fd;
    // The reader checks that the descriptor is the file listed, as the helpers of threads:N do.
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
                    static_cast<std::uint64_t>(info.st_dev) != tree.device ||
                    static_cast<std::uint64_t>(info.st_ino) != tree.files[i].inode)) {
      fd = -1;
    }
    if (fd < 0) fd = open_file(slot.dir->fd, tree.files[i]);
    const std::int64_t got = fd >= 0 ? read_to_end(fd, block.data) : -1;
    // The advice names the descriptor by number: it is closed once no request can still use it.
    while (slot.advice_pending > 0) ring.wait_and_reap(handle);
    if (got < 0) {
      ++outcome.failures;
    } else {
      outcome.bytes += static_cast<std::uint64_t>(got);
    }
    if (fd >= 0) close(fd);
    if (slot.fd >= 0 && slot.fd != fd) close(slot.fd);
    slot.dir.reset();
  }
  return outcome;
}

#endif  // SCANWERK_WITH_URING

using scanwerk::bench::device_ticks;
using scanwerk::bench::DeviceTicks;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int usage() {
  std::fprintf(stderr,
               "use: scanwerk_small_reads [--device NAME] "
               "[--setup coop|defer|sqpoll|none] [--async-reads yes|no] "
               "serial|scanwerk|uring:D|uring-async:D|uring-ahead:D|parallel:N TREE\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  std::string device;
#ifdef SCANWERK_WITH_URING
  UringOptions uring_options;
#endif
  int at = 1;
  for (; at + 1 < argc && std::strncmp(argv[at], "--", 2) == 0; at += 2) {
    const std::string option = argv[at];
    if (option == "--device") {
      device = argv[at + 1];
#ifdef SCANWERK_WITH_URING
    } else if (option == "--setup") {
      if (!parse_setup(argv[at + 1], uring_options)) return usage();
    } else if (option == "--async-reads") {
      uring_options.async_reads = std::string(argv[at + 1]) == "yes";
#endif
    } else {
      return usage();
    }
  }
  if (argc - at != 2) return usage();
  const std::string strategy = argv[at];
  const std::string root = argv[at + 1];
  const std::size_t colon = strategy.find(':');
  const std::string kind = strategy.substr(0, colon);
  const std::size_t count =
      colon == std::string::npos ? 0 : std::strtoul(strategy.c_str() + colon + 1, nullptr, 10);
  const bool uring = kind == "uring" || kind == "uring-async" || kind == "uring-ahead";
  const bool known = kind == "serial" || kind == "scanwerk" || kind == "parallel" || uring;
  if (!known || (kind != "serial" && kind != "scanwerk" && count == 0)) return usage();
#ifndef SCANWERK_WITH_URING
  if (uring) {
    std::fprintf(stderr, "scanwerk_small_reads: built without liburing: no %s\n", kind.c_str());
    return 3;
  }
#endif

  const auto count_start = std::chrono::steady_clock::now();
  const Tree tree = list_tree(root);
  const double count_s = seconds_since(count_start);

  std::optional<ProgramReader> program;
  if (kind == "scanwerk") program.emplace(root);
  const DeviceTicks before = device_ticks(device);
  const auto read_start = std::chrono::steady_clock::now();
  Outcome outcome;
  if (kind == "serial") {
    outcome = read_serial(tree);
  } else if (kind == "scanwerk") {
    outcome = program->read();
  } else if (kind == "parallel") {
    outcome = read_parallel(tree, count);
#ifdef SCANWERK_WITH_URING
  } else if (kind == "uring" || kind == "uring-async") {
    if (kind == "uring-async") uring_options.async_reads = true;
    outcome = read_uring(tree, count, uring_options);
  } else {
    outcome = read_uring_ahead(tree, count, uring_options);
#endif
  }
  const double read_s = seconds_since(read_start);
  const DeviceTicks after = device_ticks(device);

  double busy = -1, depth = -1;
  if (before.known && after.known && read_s > 0) {
    busy = (after.busy_ms - before.busy_ms) / 1000 / read_s;
    depth = (after.queue_ms - before.queue_ms) / 1000 / read_s;
  }
  const bool equal = outcome.bytes == tree.total_bytes && outcome.failures == 0;
  std::printf("%s %zu %llu %.4f counting %.4f busy %.3f depth %.2f sizes %llu failures %llu %s\n",
              strategy.c_str(), tree.files.size(), static_cast<unsigned long long>(outcome.bytes),
              read_s, count_s, busy, depth, static_cast<unsigned long long>(tree.total_bytes),
              static_cast<unsigned long long>(outcome.failures), equal ? "equal" : "DIFFERENT");
  return equal ? 0 : 1;
}
