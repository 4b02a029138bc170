// scanwerk_faultfs: a FUSE filesystem for the reliability tests. It serves the tree of a
// description file (faultfs/description.h) with the faults named there.
//
//   scanwerk_faultfs [--trace FILE] [--noflush] [--debug] DESCRIPTION MOUNTPOINT
//
// --noflush opens every file without a FLUSH on close: a program that is ended while the
// single-threaded daemon is busy is not held in its exit by a FLUSH waiting for it.
//
// It runs in the foreground and single-threaded until it is unmounted (fusermount3 -u) or gets
// SIGTERM/SIGINT. SIGUSR1 ends the wait of a delayed read at once (it is then answered as
// usual), so that a test done with a long delay need not sit it out. --trace writes one line per
// request: "open PATH RESULT", "read PATH OFFSET LENGTH RESULT", "release PATH", "opendir PATH
// RESULT", "readdir PATH RESULT", "releasedir PATH"; paths in the escaped form (\xHH), results a
// byte count, 0 or -ERRNAME.
//
// Exit status: 0 after unmounting, 2 wrong arguments, 3 description unreadable or invalid,
// 4 FUSE could not be set up or mounting failed, 5 the request loop failed.
#define FUSE_USE_VERSION 31

#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "faultfs/description.h"

namespace {

// Set by SIGUSR1: the delay now waited out ends, and so does every later one.
volatile sig_atomic_t delays_cut = 0;

void cut_delays(int) {
  delays_cut = 1;
}

using scanwerk::faultfs::Description;
using scanwerk::faultfs::Entry;
using scanwerk::faultfs::FileShape;

// The state the handlers share. main owns it and passes its address to fuse_new, and fs() gets it
// back. Once parsed, the description changes only in the listings counters.
struct Filesystem {
  Description description;
  std::FILE* trace = nullptr;
  bool noflush = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// One open file; its address is the handle the kernel holds.
struct OpenFile {
  std::string path;
  // Borrowed from the description, which outlives every open file.
  const FileShape* shape = nullptr;
  std::int64_t limit_bytes = 0;  // bytes delivered before the end of the file
};

// Works only inside a FUSE handler, since the pointer comes from the context of the running
// request.
Filesystem& fs() {
  return *static_cast<Filesystem*>(fuse_get_context()->private_data);
}

// Handlers return a negated errno, so the sign alone tells an error from a byte count or a plain
// success.
std::string result_text(long result) {
  if (result >= 0) return std::to_string(result);
  return "-" + scanwerk::faultfs::errno_name(static_cast<int>(-result));
}

void trace(const std::string& line) {
  if (fs().trace == nullptr) return;
  std::fputs(line.c_str(), fs().trace);
  std::fputc('\n', fs().trace);
}

std::string shown(const char* path) {
  return scanwerk::faultfs::escape(path);
}

// For files only, since file() is null for a folder. The parent's listings counter selects the
// size, so one file can report 1024 now and 2049 after the next opendir.
std::int64_t reported_size(const Entry& e) {
  const FileShape* shape = e.file();
  return shape->size_after(e.parent != nullptr ? e.parent->listings : 0);
}

void fill_stat(const Entry& e, struct stat* st) {
  // Fields not set below, such as st_ino, and st_size for folders, stay zero.
  std::memset(st, 0, sizeof *st);
  st->st_uid = fs().uid;
  st->st_gid = fs().gid;
  st->st_mtime = 946'080'000;  // 24.12.1999
  st->st_atime = st->st_mtime;
  st->st_ctime = st->st_mtime;
  if (e.folder()) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
  } else {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = reported_size(e);
    st->st_blksize = 4096;
    // Rounds up to the 512-byte units of st_blocks: 3 bytes take 1, 513 take 2 and 0 take none.
    st->st_blocks = (st->st_size + 511) / 512;
  }
}

void* fs_init(fuse_conn_info* conn, fuse_config* cfg) {
  // Every attribute and every byte comes from here afresh: the sizes change between listings
  // and short reads must stay short.
  cfg->entry_timeout = 60;  // names never change; attributes do
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  // Reads bypass the page cache and are not cut at the reported size, which is what lets deliver=
  // differ from it.
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  cfg->use_ino = 0;
  // READDIRPLUS would return attributes together with the names; without it they are asked for
  // separately.
  conn->want &= ~FUSE_CAP_READDIRPLUS;
  // What init returns becomes the private data of later requests, so the pointer has to be handed
  // back for fs() to keep working.
  return fuse_get_context()->private_data;
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info*) {
  std::optional<Entry> e = fs().description.find(path);
  if (!e) return -ENOENT;
  // file() is null for folders, so only files can carry this fault.
  if (const FileShape* shape = e->file(); shape != nullptr && shape->stat_errno != 0) {
    return -shape->stat_errno;
  }
  fill_stat(*e, st);
  return 0;
}

int fs_opendir(const char* path, fuse_file_info*) {
  std::optional<Entry> e = fs().description.find(path);
  int result = 0;
  if (!e) {
    result = -ENOENT;
  } else if (!e->folder()) {
    result = -ENOTDIR;
  } else if (e->node != nullptr) {
    // Counted before the fault is looked at, so a failing opendir also moves sizes= on. Generated
    // folders have no node and hence no counter.
    ++e->node->listings;
    if (e->node->opendir_errno != 0) result = -e->node->opendir_errno;
  } else if (e->generator->opendir_errno != 0) {
    result = -e->generator->opendir_errno;
  }
  trace("opendir " + shown(path) + " " + result_text(result));
  return result;
}

// A folder with an endless generator: its entries are handed out request by request, each entry
// with the offset of the next one ("." 0, ".." 1, the explicit entries, then the generated ones),
// so that the listing goes on as long as the reader asks.
int readdir_endless(const char* path, const scanwerk::faultfs::Node& folder, void* buf,
                    fuse_fill_dir_t filler, off_t offset) {
  struct stat st {};
  std::int64_t given = 0;
  for (std::int64_t at = offset;; ++at) {
    std::string name;
    bool is_folder = true;
    if (at < 2) {
      name = at == 0 ? "." : "..";
    } else if (const auto child = static_cast<std::size_t>(at - 2);
               child < folder.children.size()) {
      name = folder.children[child]->name;
      is_folder = folder.children[child]->folder;
    } else {
      std::int64_t index = at - 2 - static_cast<std::int64_t>(folder.children.size());
      for (const auto& g : folder.generators) {
        if (g.endless || index < g.count) {
          name = g.name(index);
          is_folder = g.folders;
          break;
        }
        index -= g.count;
      }
    }
    st.st_mode = is_folder ? S_IFDIR : S_IFREG;
    if (filler(buf, name.c_str(), &st, at + 1, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    ++given;
  }
  trace("readdir " + shown(path) + " " + std::to_string(given));
  if (fs().trace != nullptr) std::fflush(fs().trace);
  return 0;
}

int fs_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset, fuse_file_info*,
               fuse_readdir_flags) {
  std::optional<Entry> e = fs().description.find(path);
  if (!e || !e->folder()) return -ENOENT;
  const int readdir_errno =
      e->node != nullptr ? e->node->readdir_errno : e->generator->readdir_errno;
  if (readdir_errno != 0) {
    trace("readdir " + shown(path) + " " + result_text(-readdir_errno));
    return -readdir_errno;
  }
  if (e->node != nullptr &&
      std::any_of(e->node->generators.begin(), e->node->generators.end(),
                  [](const scanwerk::faultfs::Generator& g) { return g.endless; })) {
    return readdir_endless(path, *e->node, buf, filler, offset);
  }
  struct stat st {};
  st.st_mode = S_IFDIR;
  filler(buf, ".", &st, 0, static_cast<fuse_fill_dir_flags>(0));
  filler(buf, "..", &st, 0, static_cast<fuse_fill_dir_flags>(0));
  std::int64_t count = 0;
  if (e->node != nullptr) {
    for (const auto& child : e->node->children) {
      st.st_mode = child->folder ? S_IFDIR : S_IFREG;
      filler(buf, child->name.c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0));
      ++count;
    }
    for (const auto& g : e->node->generators) {
      st.st_mode = g.folders ? S_IFDIR : S_IFREG;
      for (std::int64_t i = 0; i < g.count; ++i) {
        filler(buf, g.name(i).c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0));
      }
      count += g.count;
    }
  }
  trace("readdir " + shown(path) + " " + std::to_string(count));
  return 0;
}

int fs_releasedir(const char* path, fuse_file_info*) {
  trace("releasedir " + shown(path));
  return 0;
}

// The checks run from the path to the described fault, and the first that applies decides the
// error. The handle is made only on success, because FUSE sends no release for a failed open.
int fs_open(const char* path, fuse_file_info* fi) {
  std::optional<Entry> e = fs().description.find(path);
  int result = 0;
  if (!e) {
    result = -ENOENT;
  } else if (e->folder()) {
    result = -EISDIR;
  } else if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    result = -EROFS;
  } else if (e->file()->open_errno != 0) {
    result = -e->file()->open_errno;
  }
  trace("open " + shown(path) + " " + result_text(result));
  if (result != 0) return result;
  auto file = std::make_unique<OpenFile>();
  file->path = path;
  file->shape = e->file();
  // Fixed at open: later listings change the reported size but not the end of a file already open.
  // deliver=0 counts as given, as the unset value is negative.
  file->limit_bytes = file->shape->deliver >= 0 ? file->shape->deliver : reported_size(*e);
  // Ownership passes to the kernel's handle until fs_release deletes the object.
  fi->fh = reinterpret_cast<std::uint64_t>(file.release());
  fi->direct_io = 1;
  fi->noflush = fs().noflush ? 1 : 0;
  return 0;
}

int fs_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  const auto* file = reinterpret_cast<const OpenFile*>(fi->fh);
  const FileShape& shape = *file->shape;
  if (shape.delay_ms > 0) {
    timespec wait{shape.delay_ms / 1000, static_cast<long>(shape.delay_ms % 1000) * 1'000'000};
    while (delays_cut == 0 && nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }
  long result = 0;
  if (offset < file->limit_bytes) {
    std::int64_t length =
        std::min<std::int64_t>(static_cast<std::int64_t>(size), file->limit_bytes - offset);
    for (const auto& bad : shape.eio) {
      if (offset < bad.end && offset + length > bad.begin) {
        result = -EIO;
      }
    }
    if (result == 0) {
      scanwerk::faultfs::fill_content(shape, offset, static_cast<std::size_t>(length), buf);
      result = static_cast<long>(length);
    }
  }
  trace("read " + shown(path) + " " + std::to_string(offset) + " " + std::to_string(size) + " " +
        result_text(result));
  return static_cast<int>(result);
}

// Comes once for each successful open, after its last descriptor is closed, so the object is
// deleted once.
int fs_release(const char* path, fuse_file_info* fi) {
  delete reinterpret_cast<OpenFile*>(fi->fh);
  trace("release " + shown(path));
  return 0;
}

int fs_statfs(const char*, struct statvfs* st) {
  std::memset(st, 0, sizeof *st);
  st->f_bsize = 4096;
  st->f_frsize = 4096;
  // The same limit as kNameMaxBytes in the parser; the two have to change together.
  st->f_namemax = 1024;
  return 0;
}

int usage() {
  std::fputs(
      "usage: scanwerk_faultfs [--trace FILE] [--noflush] [--debug] DESCRIPTION MOUNTPOINT\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string trace_path;
  bool noflush = false;
  bool debug = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "--trace") == 0 && i + 1 < argc) {
      trace_path = argv[++i];
    } else if (std::strcmp(argv[i], "--noflush") == 0) {
      noflush = true;
    } else if (std::strcmp(argv[i], "--debug") == 0) {
      debug = true;
    } else {
      return usage();
    }
  }
  if (argc - i != 2) return usage();
  const char* description_path = argv[i];
  const char* mount_point = argv[i + 1];

  Filesystem filesystem;
  try {
    std::ifstream in(description_path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + description_path);
    std::ostringstream text;
    text << in.rdbuf();
    filesystem.description = scanwerk::faultfs::parse_description(text.str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scanwerk_faultfs: %s\n", e.what());
    return 3;
  }
  filesystem.noflush = noflush;
  filesystem.uid = getuid();
  filesystem.gid = getgid();
  if (!trace_path.empty()) {
    filesystem.trace = std::fopen(trace_path.c_str(), "w");
    if (filesystem.trace == nullptr) {
      std::fprintf(stderr, "scanwerk_faultfs: cannot write %s\n", trace_path.c_str());
      return 2;
    }
    std::setvbuf(filesystem.trace, nullptr, _IOFBF, std::size_t{1} << 20);
  }

  fuse_operations ops{};
  ops.init = fs_init;
  ops.getattr = fs_getattr;
  ops.opendir = fs_opendir;
  ops.readdir = fs_readdir;
  ops.releasedir = fs_releasedir;
  ops.open = fs_open;
  ops.read = fs_read;
  ops.release = fs_release;
  ops.statfs = fs_statfs;

  std::string args0 = argv[0];
  std::string opt_flag = "-o";
  std::string opts = "fsname=scanwerk_faultfs,subtype=faultfs,ro";
  std::string debug_flag = "-d";
  char* fuse_argv[] = {args0.data(), opt_flag.data(), opts.data(), debug_flag.data(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(debug ? 4 : 3, fuse_argv);
  fuse* f = fuse_new(&args, &ops, sizeof ops, &filesystem);
  fuse_opt_free_args(&args);
  if (f == nullptr) return 4;
  if (fuse_mount(f, mount_point) != 0) {
    fuse_destroy(f);
    return 4;
  }
  fuse_session* session = fuse_get_session(f);
  fuse_set_signal_handlers(session);
  // Without SA_RESTART: the signal ends the nanosleep of a delayed read.
  struct sigaction cut {};
  cut.sa_handler = cut_delays;
  sigemptyset(&cut.sa_mask);
  sigaction(SIGUSR1, &cut, nullptr);
  int loop = fuse_loop(f);
  fuse_remove_signal_handlers(session);
  fuse_unmount(f);
  fuse_destroy(f);
  if (filesystem.trace != nullptr) std::fclose(filesystem.trace);
  return loop == 0 ? 0 : 5;
}
