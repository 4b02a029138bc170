#include "platform/folder_menu/registry_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace scanwerk {
namespace {

std::string errno_text(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Closes a descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result, which for a written file carries late write errors.
  int close_now() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The temporary files of one target start with this text: hidden, and never ending in the
// target's own suffix, so that no file manager takes one for an entry of its own.
std::string temp_prefix(const std::string& name) {
  return "." + name + ".tmp-";
}

void remove_leftovers(int dir_fd, const std::string& name) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  const std::string prefix = temp_prefix(name);
  std::vector<std::string> leftovers;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view entry_name = entry->d_name;
    // mkstemp adds exactly six characters.
    if (entry_name.size() == prefix.size() + 6 && entry_name.starts_with(prefix)) {
      leftovers.emplace_back(entry_name);
    }
  }
  ::closedir(dir);
  for (const std::string& leftover : leftovers) ::unlinkat(dir_fd, leftover.c_str(), 0);
}

}  // namespace

std::string folder_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string name_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

ReadOutcome read_whole_file(const std::string& path, std::size_t limit_bytes, std::string& content,
                            std::string& problem) {
  content.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return ReadOutcome::kMissing;
    problem = errno_text("cannot open", path);
    return ReadOutcome::kFailed;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    problem = "not a regular file: " + path;
    return ReadOutcome::kFailed;
  }
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      problem = errno_text("cannot read", path);
      return ReadOutcome::kFailed;
    }
    if (got == 0) break;
    if (content.size() + static_cast<std::size_t>(got) > limit_bytes) {
      problem = "larger than " + std::to_string(limit_bytes) + " bytes: " + path;
      return ReadOutcome::kFailed;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return ReadOutcome::kRead;
}

bool write_file_atomically(const std::string& path, std::string_view content, mode_t new_mode,
                           std::optional<mode_t> forced_mode, const BeforeReplaceHook& hook,
                           std::string& problem) {
  std::string target = path;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
      problem = errno_text("cannot follow the link", path);
      return false;
    }
    target = resolved;
  }
  const std::string folder = folder_of(target);
  const std::string name = name_of(target);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    problem = errno_text("cannot open the folder", folder);
    return false;
  }
  mode_t mode = new_mode;
  if (::fstatat(dir.get(), name.c_str(), &info, 0) == 0) {
    if (!S_ISREG(info.st_mode)) {
      problem = "not a regular file: " + target;
      return false;
    }
    mode = info.st_mode & 07777;
  }
  if (forced_mode) mode = *forced_mode;
  remove_leftovers(dir.get(), name);

  std::string temp_path = folder + "/" + temp_prefix(name) + "XXXXXX";
  Fd temp(::mkostemp(temp_path.data(), O_CLOEXEC));
  if (temp.get() < 0) {
    problem = errno_text("cannot create a new file in", folder);
    return false;
  }
  const std::string temp_name = name_of(temp_path);
  auto fail = [&](const std::string& what, const std::string& about) {
    problem = errno_text(what, about);
    ::unlinkat(dir.get(), temp_name.c_str(), 0);
    return false;
  };
  if (!write_all(temp.get(), content)) return fail("cannot write", temp_path);
  if (::fchmod(temp.get(), mode) != 0) return fail("cannot set the mode of", temp_path);
  if (::fsync(temp.get()) != 0) return fail("cannot flush", temp_path);
  if (temp.close_now() != 0) return fail("cannot close", temp_path);
  if (hook) hook(temp_path, target);
  if (::renameat(dir.get(), temp_name.c_str(), dir.get(), name.c_str()) != 0) {
    return fail("cannot rename " + temp_path + " to", target);
  }
  if (::fsync(dir.get()) != 0) {
    problem = errno_text("cannot flush the folder", folder);
    return false;
  }
  return true;
}

bool make_folders(const std::string& folder, const std::string& private_root,
                  std::string& problem) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    problem = "not a folder: " + folder;
    return false;
  }
  if (errno != ENOENT) {
    problem = errno_text("cannot look at", folder);
    return false;
  }
  const std::string parent = folder_of(folder);
  if (parent != folder && !make_folders(parent, private_root, problem)) return false;
  mode_t mode = folder == private_root ? 0700 : 0755;
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    problem = errno_text("cannot create the folder", folder);
    return false;
  }
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    problem = "not a folder: " + folder;
    return false;
  }
  return true;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

bool FolderLock::lock(const std::string& folder, std::string& problem) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    problem = errno_text("cannot open the folder", folder);
    return false;
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    problem = errno_text("cannot lock the folder", folder);
    return false;
  }
  return true;
}

}  // namespace scanwerk
