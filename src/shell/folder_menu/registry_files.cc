#include "shell/folder_menu/registry_files.h"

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
#include <vector>

namespace scanwerk {
namespace {

// "<what>: <path> (<error name>)", from errno.
std::string errno_text(const std::string& what, const std::string& path) {
  return what + ": " + path + " (" + error_name(errno) + ")";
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
  // Takes `fd` in place of the descriptor held, which is closed.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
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

// True when `path` lies below `root`; `rest` is then the part after "root/".
bool below(const std::string& root, const std::string& path, std::string& rest) {
  if (root.empty() || path.size() <= root.size() + 1 || !path.starts_with(root)) return false;
  if (root != "/" && path[root.size()] != '/') return false;
  rest = path.substr(root == "/" ? 1 : root.size() + 1);
  return true;
}

// Why a folder on the way could not be opened (errno `error`): a link or a file in its place is
// left as it is.
std::string folder_problem(const std::string& folder, int error) {
  return error == ELOOP || error == ENOTDIR
             ? "an der Stelle eines Ordners steht ein Link oder eine Datei: " + folder +
                   "; das bleibt, wie es ist"
             : "Ordner kann nicht geöffnet werden: " + folder + " (" + error_name(error) + ")";
}

// What reaching a folder below a root found.
enum class Reach { kOpened, kMissing, kFailed };

// Opens `folder` below `root` one folder at a time, each with O_NOFOLLOW (see registry_files.h);
// `fd` is its descriptor when kOpened. kMissing when a folder on the way does not exist; kFailed,
// with `problem` set, for a link or a file on the way or another error.
Reach reach_folder(const std::string& root, const std::string& folder, int& fd,
                   std::string& problem) {
  std::string rest;
  if (!below(root, folder, rest)) {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return Reach::kOpened;
    if (errno == ENOENT) return Reach::kMissing;
    problem = folder_problem(folder, errno);
    return Reach::kFailed;
  }
  fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Reach::kMissing;
    problem = errno_text("Ordner kann nicht geöffnet werden", root);
    return Reach::kFailed;
  }
  std::string so_far = root;
  for (std::size_t start = 0; start < rest.size();) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    so_far += "/" + part;
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(fd);
    fd = next;
    if (fd >= 0) continue;
    if (error == ENOENT) return Reach::kMissing;
    problem = folder_problem(so_far, error);
    return Reach::kFailed;
  }
  return Reach::kOpened;
}

// True when the folder open at `fd` belongs to the user who runs the program; else `problem`.
bool own_folder(int fd, const std::string& folder, std::string& problem) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
    problem = "der Ordner gehört einem anderen Benutzer: " + folder;
    return false;
  }
  return true;
}

// Opens a folder that a file of the registration goes into: reached without a link, and the
// user's own, so that nothing is written into another user's files (root registering with
// someone else's HOME) or where a link leads. -1 with `problem` set otherwise.
int open_own_folder(const std::string& root, const std::string& folder, std::string& problem) {
  int fd = -1;
  switch (reach_folder(root, folder, fd, problem)) {
    case Reach::kOpened:
      break;
    case Reach::kMissing:
      problem = "Ordner fehlt: " + folder;
      return -1;
    case Reach::kFailed:
      return -1;
  }
  if (!own_folder(fd, folder, problem)) {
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

std::string error_name(int error) {
  const char* name = ::strerrorname_np(error);
  return name != nullptr ? name : "Fehler " + std::to_string(error);
}

ReadOutcome read_whole_file(const std::string& path, std::size_t limit_bytes, std::string& content,
                            std::string& problem) {
  content.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return ReadOutcome::kMissing;
    problem = errno == ELOOP ? "an der Stelle der Datei steht ein Link: " + path
                             : errno_text("Datei kann nicht geöffnet werden", path);
    return ReadOutcome::kFailed;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    problem = "keine gewöhnliche Datei: " + path;
    return ReadOutcome::kFailed;
  }
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      problem = errno_text("Datei kann nicht gelesen werden", path);
      return ReadOutcome::kFailed;
    }
    if (got == 0) break;
    if (content.size() + static_cast<std::size_t>(got) > limit_bytes) {
      problem = "größer als " + std::to_string(limit_bytes) + " Bytes: " + path;
      return ReadOutcome::kFailed;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return ReadOutcome::kRead;
}

bool write_file_atomically(const std::string& root, const std::string& path,
                           std::string_view content, mode_t new_mode,
                           std::optional<mode_t> forced_mode, const BeforeReplaceHook& hook,
                           std::string& problem) {
  const std::string folder = folder_of(path);
  const std::string name = name_of(path);
  Fd dir(open_own_folder(root, folder, problem));
  if (dir.get() < 0) return false;
  mode_t mode = new_mode;
  struct stat info {};
  if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) {
      problem = "an der Stelle der Datei steht ein Link: " + path + "; er bleibt, wie er ist";
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      problem = "keine gewöhnliche Datei: " + path;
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
    problem = errno_text("keine neue Datei möglich in", folder);
    return false;
  }
  auto fail = [&](const std::string& what, const std::string& about) {
    problem = errno_text(what, about);
    ::unlinkat(dir.get(), temp_name.c_str(), 0);
    return false;
  };
  if (!write_all(temp.get(), content)) return fail("kann nicht schreiben", temp_path);
  if (::fchmod(temp.get(), mode) != 0) return fail("Rechte nicht setzbar", temp_path);
  if (::fsync(temp.get()) != 0) return fail("kann nicht auf die Platte bringen", temp_path);
  if (temp.close_now() != 0) return fail("kann nicht schließen", temp_path);
  if (hook) hook(temp_path, path);
  // rename replaces the name itself: a link put there meanwhile is replaced, never followed.
  if (::renameat(dir.get(), temp_name.c_str(), dir.get(), name.c_str()) != 0) {
    return fail("kann nicht umbenennen in " + path, temp_path);
  }
  if (::fsync(dir.get()) != 0) {
    problem = errno_text("Ordner kann nicht auf die Platte gebracht werden", folder);
    return false;
  }
  return true;
}

bool remove_own_file(const std::string& root, const std::string& path, bool& removed,
                     std::string& problem) {
  removed = false;
  const std::string folder = folder_of(path);
  int raw = -1;
  switch (reach_folder(root, folder, raw, problem)) {
    case Reach::kOpened:
      break;
    case Reach::kMissing:
      return true;
    case Reach::kFailed:
      return false;
  }
  Fd dir(raw);
  if (!own_folder(dir.get(), folder, problem)) return false;
  const std::string name = name_of(path);
  struct stat info {};
  if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    problem = errno_text("kann nicht nachsehen", path);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    problem = (S_ISLNK(info.st_mode) ? "ein Link, nicht die Datei der Registrierung: "
                                     : "keine gewöhnliche Datei: ") +
              path + "; das bleibt, wie es ist";
    return false;
  }
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
    problem = errno_text("kann nicht entfernen", path);
    return false;
  }
  ::fsync(dir.get());
  removed = true;
  return true;
}

bool remove_empty_folder(const std::string& root, const std::string& folder) {
  if (folder == root) return ::rmdir(folder.c_str()) == 0;  // the base folder as it stands
  std::string problem;
  int raw = -1;
  if (reach_folder(root, folder_of(folder), raw, problem) != Reach::kOpened) return false;
  Fd parent(raw);
  const std::string name = name_of(folder);
  struct stat info {};
  if (!own_folder(parent.get(), folder, problem) ||
      ::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return false;
  }
  return ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

int open_folder_below(const std::string& root, const std::string& folder, std::string& problem) {
  int fd = -1;
  return reach_folder(root, folder, fd, problem) == Reach::kOpened ? fd : -1;
}

namespace {

// Creates the base folder and its missing parents by their paths (the base folder is the user's
// choice, reached as it stands): the base 0700, its parents 0755.
bool make_root(const std::string& root, const std::string& folder, std::vector<std::string>& made,
               std::string& problem) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      problem = "kein Ordner: " + folder;
      return false;
    }
    return true;
  }
  if (errno != ENOENT) {
    problem = errno_text("kann nicht nachsehen", folder);
    return false;
  }
  const std::string parent = folder_of(folder);
  if (parent != folder && !make_root(root, parent, made, problem)) return false;
  if (::mkdir(folder.c_str(), folder == root ? 0700 : 0755) != 0 && errno != EEXIST) {
    problem = errno_text("Ordner kann nicht angelegt werden", folder);
    return false;
  }
  if (folder == root) made.push_back(folder);  // only the base folder and below are recorded
  return true;
}

}  // namespace

bool make_folders(const std::string& folder, const std::string& private_root,
                  std::vector<std::string>& made, std::string& problem) {
  std::string rest;
  if (!below(private_root, folder, rest)) {
    // The base folder itself, or a folder outside it: by its path, as the user named it.
    return make_root(folder, folder, made, problem);
  }
  if (!make_root(private_root, private_root, made, problem)) return false;
  // Below the base folder a link is not followed in any place: it would lead the entries
  // elsewhere. Each folder is opened from its parent, and made there when missing.
  Fd dir(::open(private_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    problem = errno_text("Ordner kann nicht geöffnet werden", private_root);
    return false;
  }
  std::string so_far = private_root;
  for (std::size_t start = 0; start < rest.size();) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    const std::string parent = so_far;
    so_far += "/" + part;
    int next = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      // The folders made below it will be the user's only if this one is.
      if (!own_folder(dir.get(), parent, problem)) return false;
      if (::mkdirat(dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
        problem = errno_text("Ordner kann nicht angelegt werden", so_far);
        return false;
      }
      made.push_back(so_far);
      next = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      problem = folder_problem(so_far, errno);
      return false;
    }
    dir.reset(next);
  }
  return own_folder(dir.get(), folder, problem);
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

bool FolderLock::lock(const std::string& folder, std::string& problem) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    problem = errno_text("Ordner kann nicht geöffnet werden", folder);
    return false;
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    problem = errno_text("Ordner kann nicht gesperrt werden", folder);
    return false;
  }
  return true;
}

}  // namespace scanwerk
