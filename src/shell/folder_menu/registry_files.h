// File operations of the registration database and the file-manager entries: whole-file reads
// with a size limit, atomic replacement, folder creation and the lock that keeps two
// registrations from interleaving.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scanwerk {

// Called by write_file_atomically once the new content is complete and flushed in its temporary
// file, just before that file replaces the old one. Tests use it to stop a writer at that point.
using BeforeReplaceHook =
    std::function<void(const std::string& temp_path, const std::string& final_path)>;

// What a whole-file read found.
enum class ReadOutcome { kRead, kMissing, kFailed };

// Reads the file at `path` into `content`. A missing file is kMissing; a link (never followed),
// a file larger than `limit_bytes`, a folder or any read error is kFailed with `problem` set.
ReadOutcome read_whole_file(const std::string& path, std::size_t limit_bytes, std::string& content,
                            std::string& problem);

// Every file of the registration lies below a base folder, its `root` ($XDG_DATA_HOME or
// $XDG_CONFIG_HOME and their defaults): the user's choice, which may itself be a link. Below it
// nothing is reached through a link: every folder on the way from the root down is opened on its
// own with O_NOFOLLOW, so that a link anywhere below the root (not only in the last place) stops
// the write or the removal, and what it points at stays untouched. A path that does not lie below
// `root` is reached with O_NOFOLLOW on its last part only.

// Replaces the file at `path` with `content` so that every reader sees either the old or the
// new content, also after a crash or a full disk: the content goes to a new file in the same
// folder, which is flushed, given its mode, renamed over the old name, and the folder flushed.
// Nothing is written through a link: a link at `path`, a link on the way to its folder, or a
// folder that belongs to another user than the one running the program fails the write and
// stays as it is; the temporary file is created exclusively in the folder, never opened through
// a name that exists. The mode of an existing file is kept; a new file gets `new_mode`, or
// `forced_mode` when set. Leftovers of an earlier interrupted write of the same file are removed
// first (the caller holds the registration lock). Returns true on success; `problem` says what
// failed.
bool write_file_atomically(const std::string& root, const std::string& path,
                           std::string_view content, mode_t new_mode,
                           std::optional<mode_t> forced_mode, const BeforeReplaceHook& hook,
                           std::string& problem);

// Removes the regular file at `path`, in a folder of the user who runs the program, reached
// below `root` as write_file_atomically reaches it. True when nothing is left there: `removed`
// tells whether there was a file; false with `problem` set for a link, a file of another kind,
// a link on the way to its folder, or a folder of another user.
bool remove_own_file(const std::string& root, const std::string& path, bool& removed,
                     std::string& problem);

// Removes the folder at `folder` when it is empty, reached below `root` the same way; a folder
// that holds anything, or is missing, stays as it is. True when it was removed.
bool remove_empty_folder(const std::string& root, const std::string& folder);

// Creates `folder` and its missing parents: `private_root` (a base folder of the user's data or
// settings) with mode 0700, every other one with 0755; the folders it made are appended to
// `made`, parents first. True when it is a folder afterwards. Below `private_root` a link where a
// folder must be (in any place on the way) fails; so does an existing folder (the one to write
// into, or the one the new folders are made in) of another user.
bool make_folders(const std::string& folder, const std::string& private_root,
                  std::vector<std::string>& made, std::string& problem);

// Opens the folder `folder` for reading its entries, reached below `root` as above; -1 when it
// cannot be reached so: missing, or with `problem` set, a link on the way or another fault.
int open_folder_below(const std::string& root, const std::string& folder, std::string& problem);

// The text of an error number for a problem text: its symbolic name ("EACCES"), which reads the
// same in every language.
std::string error_name(int error);

// An exclusive lock on a folder, held while the object lives; registrations of several
// processes take their turns.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();
  // Waits for the lock; false with `problem` set when the folder cannot be opened or locked.
  bool lock(const std::string& folder, std::string& problem);

 private:
  int fd_ = -1;
};

// The folder part of a path ("/a/b" for "/a/b/c") and the last part ("c").
std::string folder_of(std::string_view path);
std::string name_of(std::string_view path);

}  // namespace scanwerk
