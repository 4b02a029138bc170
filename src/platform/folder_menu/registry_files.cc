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
#include <random>
#include <system_error>
#include <vector>

namespace scanwerk {
namespace {

std::string errno_text(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::generic_category().message(errno);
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
    // create_temp_file adds exactly six characters.
    if (entry_name.size() == prefix.size() + 6 && entry_name.starts_with(prefix)) {
      leftovers.emplace_back(entry_name);
    }
  }
  ::closedir(dir);
  for (const std::string& leftover : leftovers) ::unlinkat(dir_fd, leftover.c_str(), 0);
}

// Opens a folder that a file of the registration goes into: the folder itself must not be a
// link and must belong to the user who runs the program, so that nothing is written into
// another user's files (root registering with someone else's HOME) or where a link leads.
int open_own_folder(const std::string& folder, std::string& problem) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    problem = errno == ELOOP || errno == ENOTDIR
                  ? "a link or a file stands where a folder must be: " + folder
                  : errno_text("cannot open the folder", folder);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
    problem = "the folder belongs to another user: " + folder;
    ::close(fd);
    return -1;
  }
  return fd;
}

// A new temporary file for `name` in the folder `dir_fd`, created exclusively (a name that
// exists, a link included, is never opened). Returns the descriptor and sets `temp_name`; -1
// with errno set when none could be made.
int create_temp_file(int dir_fd, const std::string& name, std::string& temp_name) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_name = temp_prefix(name);
    for (int i = 0; i < 6; ++i) temp_name += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = ::openat(dir_fd, temp_name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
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
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return ReadOutcome::kMissing;
    problem = errno == ELOOP ? "a link stands where a file must go: " + path
                             : errno_text("cannot open", path);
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
  const std::string folder = folder_of(path);
  const std::string name = name_of(path);
  Fd dir(open_own_folder(folder, problem));
  if (dir.get() < 0) return false;
  mode_t mode = new_mode;
  struct stat info {};
  if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) {
      problem = "a link stands where a file must go: " + path + "; it is left as it is";
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      problem = "not a regular file: " + path;
      return false;
    }
    mode = info.st_mode & 07777;
  }
  if (forced_mode) mode = *forced_mode;
  remove_leftovers(dir.get(), name);

  std::string temp_name;
  Fd temp(create_temp_file(dir.get(), name, temp_name));
  const std::string temp_path = folder + "/" + temp_name;
  if (temp.get() < 0) {
    problem = errno_text("cannot create a new file in", folder);
    return false;
  }
  auto fail = [&](const std::string& what, const std::string& about) {
    problem = errno_text(what, about);
    ::unlinkat(dir.get(), temp_name.c_str(), 0);
    return false;
  };
  if (!write_all(temp.get(), content)) return fail("cannot write", temp_path);
  if (::fchmod(temp.get(), mode) != 0) return fail("cannot set the mode of", temp_path);
  if (::fsync(temp.get()) != 0) return fail("cannot flush", temp_path);
  if (temp.close_now() != 0) return fail("cannot close", temp_path);
  if (hook) hook(temp_path, path);
  // rename replaces the name itself: a link put there meanwhile is replaced, never followed.
  if (::renameat(dir.get(), temp_name.c_str(), dir.get(), name.c_str()) != 0) {
    return fail("cannot rename " + temp_path + " to", path);
  }
  if (::fsync(dir.get()) != 0) {
    problem = errno_text("cannot flush the folder", folder);
    return false;
  }
  return true;
}

bool remove_own_file(const std::string& path, bool& removed, std::string& problem) {
  removed = false;
  const std::string folder = folder_of(path);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 && errno == ENOENT) return true;
  Fd dir(open_own_folder(folder, problem));
  if (dir.get() < 0) return false;
  const std::string name = name_of(path);
  if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    problem = errno_text("cannot look at", path);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    problem =
        (S_ISLNK(info.st_mode) ? "a link, not the registration's file: " : "not a regular file: ") +
        path + "; it is left as it is";
    return false;
  }
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
    problem = errno_text("cannot remove", path);
    return false;
  }
  ::fsync(dir.get());
  removed = true;
  return true;
}

bool make_folders(const std::string& folder, const std::string& private_root,
                  std::string& problem) {
  // Below the base folder a link is not followed: it would lead the entries elsewhere. The base
  // folder itself ($XDG_DATA_HOME ...) is the user's choice and may be one.
  const bool below_root = folder.size() > private_root.size() && folder.starts_with(private_root) &&
                          folder[private_root.size()] == '/';
  struct stat info {};
  if ((below_root ? ::lstat(folder.c_str(), &info) : ::stat(folder.c_str(), &info)) == 0) {
    if (S_ISLNK(info.st_mode)) {
      problem = "a link stands where a folder must be: " + folder + "; it is left as it is";
      return false;
    }
    if (!S_ISDIR(info.st_mode)) {
      problem = "not a folder: " + folder;
      return false;
    }
    // The folders made below it will be the user's only if this one is.
    if (info.st_uid != ::geteuid()) {
      problem = "the folder belongs to another user: " + folder;
      return false;
    }
    return true;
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
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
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
