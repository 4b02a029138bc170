/*
 * Keeps the registry in one database file and turns complete folder verbs into file-manager
 * entries. Creating a key and setting a value each take the folder lock, read the whole database
 * afresh, change it and write it back, so nothing but the handle table lives in memory between
 * calls. A handle stands for a key path and comes from create_key before set_value can use it.
 * When a stored value completes a verb, its entries are written under the same lock. Removal runs
 * the other way: entries first, then keys, then the folders that were made for them.
 */
#include "shell/folder_menu/registry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

#include "shell/folder_menu/folder_menu.h"

namespace scanwerk {
namespace {

// An unset, empty or relative variable gives an empty string, which callers take as "use the
// default".
std::string absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};  // relative paths do not count
  return value;
}

// HOME wins; the user database is asked only when HOME is unset or not absolute. An empty result
// leaves the base folders empty, which load() and remove_registration() refuse.
std::string home_folder() {
  std::string home = absolute_env("HOME");
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system names no limit, hence the fallback of 16384 bytes. The
  // strings in `entry` point into this buffer, so it must live until pw_dir has been copied into
  // the result.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry; only `found` tells the two apart.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

// A lone "/" stays. base_of() expects the "/" right after the root's last character, so a root
// such as "/data/" would match none of the folders below it.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

// A text handed over zero-terminated ends before its zero.
std::string up_to_zero(const std::string& text) {
  return text.substr(0, text.find('\0'));
}

// The verb of a key folder\shell\<verb> or folder\shell\<verb>\command; empty for others.
std::string verb_of(std::string_view path) {
  // The prefix and the separator are looked for in the folded text, but the verb is cut from
  // `path`, so it keeps its spelling. This needs folding to leave every byte at its position. For
  // folder\shell\scan\command the separator is at 4 in the rest and "scan" comes back;
  // folder\shell\scan\other gives nothing.
  std::string folded = fold_key_path(path);
  constexpr std::string_view kShell = "folder\x01shell\x01";
  if (!folded.starts_with(kShell)) return {};
  std::string_view rest = std::string_view(path).substr(kShell.size());
  std::string_view folded_rest = std::string_view(folded).substr(kShell.size());
  std::size_t separator = folded_rest.find('\x01');
  if (separator == std::string_view::npos) return std::string(rest);
  if (folded_rest.substr(separator + 1) != "command") return {};
  return std::string(rest.substr(0, separator));
}

// The base folder that `folder` lies in or is (data or settings); empty for another path.
std::string base_of(const RegistryPlaces& places, const std::string& folder) {
  // The character after the root must be "/": with the root /u/share, /u/share/kio lies in it and
  // /u/share2 does not. The data folder is tried first and wins when both match.
  for (const std::string& root : {places.data_home, places.config_home}) {
    if (folder == root ||
        (folder.starts_with(root) && folder.size() > root.size() && folder[root.size()] == '/')) {
      return root;
    }
  }
  return {};
}

// Takes the verbs' keys out of the database, and the database file with them when nothing is
// left in it but the verbs' empty parents.
void remove_verb_keys(const RegistryPlaces& places, RegistryDatabase& database,
                      const std::set<std::string>& verbs, RemovalReport& report) {
  for (const std::string& verb : verbs) database.erase_tree("folder\\shell\\" + verb);
  // What is left is ours to keep unless it is only the empty parents of the verbs.
  bool only_parents = true;
  // A database with no keys left counts as "only parents" too. One value on folder itself, or one
  // key of another kind, is enough to keep the file.
  for (const auto& [folded, key] : database.keys()) {
    const std::string name = fold_key_path(key.path);
    if (key.value || (name != fold_key_path("folder") && name != fold_key_path("folder\\shell"))) {
      only_parents = false;
    }
  }
  std::string problem;
  if (only_parents) {
    bool removed = false;
    // Success with `removed` still false is neither a problem nor a removal, so it goes
    // unreported.
    if (!remove_own_file(places.data_home, places.database_file(), removed, problem)) {
      report.problems.push_back(problem);
    } else if (removed) {
      report.removed.push_back(places.database_file());
    }
  } else if (!write_file_atomically(places.data_home, places.database_file(),
                                    format_registry(database), 0644, std::nullopt, {}, problem)) {
    report.problems.push_back(problem);
  }
}

// Removes the folders the registration made that are empty now, the innermost first, and the
// record of them; a folder that holds anything (the user's own files) stays. The database
// folder goes as well when it is empty.
void remove_made_folders(const RegistryPlaces& places, RemovalReport& report) {
  std::string record, problem;
  std::vector<std::string> made;
  // Without a readable record `made` stays empty, and only the database folder is tried at the
  // end.
  if (read_whole_file(places.made_folders_file(), kRegistryFileLimitBytes, record, problem) ==
      ReadOutcome::kRead) {
    for (std::size_t start = 0; start < record.size();) {
      // The last line may lack its line end: find then gives npos, the minimum makes it the text's
      // size, and `start` steps past the end, which stops the loop.
      std::size_t end = std::min(record.find('\n', start), record.size());
      if (end > start) made.push_back(record.substr(start, end - start));
      start = end + 1;
    }
    bool removed = false;
    // The paths are in `made` by now, so the record can go before the folders do. If it cannot be
    // removed, no folder is touched and the record still holds.
    if (!remove_own_file(places.data_home, places.made_folders_file(), removed, problem)) {
      report.problems.push_back(problem);
      return;
    }
  }
  // A folder's path sorts after its parent's: from the back, every folder comes before the one
  // that holds it.
  std::sort(made.begin(), made.end());
  made.erase(std::unique(made.begin(), made.end()), made.end());
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
    // The record may name folders outside today's base folders, for example after XDG_DATA_HOME
    // has changed; those are left alone.
    const std::string root = base_of(places, *folder);
    if (!root.empty() && remove_empty_folder(root, *folder))
      report.removed.push_back(*folder + "/");
  }
  // Comes last, since the database and the record have to be gone first. A folder that stays is
  // not reported.
  remove_empty_folder(places.data_home, places.database_folder());
}

}  // namespace

RegistryPlaces registry_places_from_environment() {
  RegistryPlaces places;
  const std::string home = home_folder();
  places.data_home = absolute_env("XDG_DATA_HOME");
  if (places.data_home.empty() && !home.empty()) places.data_home = home + "/.local/share";
  places.config_home = absolute_env("XDG_CONFIG_HOME");
  if (places.config_home.empty() && !home.empty()) places.config_home = home + "/.config";
  places.data_home = without_trailing_slashes(places.data_home);
  places.config_home = without_trailing_slashes(places.config_home);
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  for (std::string_view rest = dirs != nullptr ? dirs : ""; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    // With "/a/:b::/c" this yields "/a" and "/c"; relative and empty parts are dropped.
    const std::string dir(rest.substr(0, colon));
    // The last part needs its own case: npos + 1 wraps to 0, and the loop would start over on the
    // same text forever.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.starts_with('/')) places.config_dirs.push_back(without_trailing_slashes(dir));
  }
  // Also applies when the variable is set but holds no absolute path.
  if (places.config_dirs.empty()) places.config_dirs.push_back("/etc/xdg");
  return places;
}

PosixRegistry::PosixRegistry(RegistryPlaces places, BeforeReplaceHook hook)
    : places_(std::move(places)), hook_(std::move(hook)) {}

// Hands `result` back so that a caller can record the problem and return in one statement. The
// public methods clear problems_ first, so the list describes the latest call alone.
std::int32_t PosixRegistry::fail(std::int32_t result, std::string problem) {
  problems_.push_back(std::move(problem));
  return result;
}

// The lock object is the caller's, so it outlasts this method and covers the change and the
// store() that follow.
std::int32_t PosixRegistry::load(FolderLock& lock, RegistryDatabase& database) {
  if (places_.data_home.empty() || places_.config_home.empty()) {
    return fail(kErrorRegistryIoFailed, "kein Heimatordner für die Registrierungsdatenbank");
  }
  std::string problem;
  std::vector<std::string> made;
  // The lock is taken on the database folder, so the folder has to exist first.
  if (!make_folders(places_.database_folder(), places_.data_home, made, problem) ||
      !lock.lock(places_.database_folder(), problem)) {
    return fail(kErrorRegistryIoFailed, problem);
  }
  // Done only once the lock is held, because the record is itself read, extended and written back.
  note_made_folders(made);
  std::string text;
  switch (read_whole_file(places_.database_file(), kRegistryFileLimitBytes, text, problem)) {
    case ReadOutcome::kMissing:
      // No file yet is the normal first use, not an error.
      database = RegistryDatabase{};
      return kErrorSuccess;
    case ReadOutcome::kFailed:
      return fail(kErrorRegistryIoFailed, problem);
    case ReadOutcome::kRead:
      break;
  }
  // A damaged file ends the call here, before a store() could replace it with a nearly empty one.
  std::optional<RegistryDatabase> parsed = parse_registry(text, problem);
  if (!parsed) {
    return fail(kErrorRegistryCorrupt, places_.database_file() + " ist beschädigt, " + problem +
                                           "; sie bleibt, wie sie ist");
  }
  database = std::move(*parsed);
  return kErrorSuccess;
}

// Call only under the lock that load() took; otherwise a change another process made in between
// would be overwritten.
std::int32_t PosixRegistry::store(const RegistryDatabase& database) {
  std::string problem;
  if (!write_file_atomically(places_.data_home, places_.database_file(), format_registry(database),
                             0644, std::nullopt, hook_, problem)) {
    return fail(kErrorRegistryIoFailed, problem);
  }
  return kErrorSuccess;
}

void PosixRegistry::note_made_folders(const std::vector<std::string>& made) {
  if (made.empty()) return;
  std::string record, problem;
  if (read_whole_file(places_.made_folders_file(), kRegistryFileLimitBytes, record, problem) ==
      ReadOutcome::kFailed) {
    return;  // a record that cannot be read is not replaced: those folders then stay
  }
  std::set<std::string> known;
  for (std::size_t start = 0; start < record.size();) {
    std::size_t end = std::min(record.find('\n', start), record.size());
    known.insert(record.substr(start, end - start));
    start = end + 1;
  }
  bool added = false;
  // insert() reports whether the path was new, so a folder already on record, or twice in `made`,
  // is written once.
  for (const std::string& folder : made) {
    // A path that holds a line end cannot be a line of the record: that folder stays.
    if (folder.find('\n') != std::string::npos || !known.insert(folder).second) continue;
    record += folder + "\n";
    added = true;
  }
  if (added) {
    // The result is not passed on: failing to note a folder does not fail the registry call.
    write_file_atomically(places_.data_home, places_.made_folders_file(), record, 0644,
                          std::nullopt, hook_, problem);
  }
}

std::int32_t PosixRegistry::create_key(std::int32_t parent_key, const std::string& key_path,
                                       std::uint64_t& handle) {
  problems_.clear();
  // Checked, like the path, before load(), so a refused call creates no folder and takes no lock.
  if (parent_key != kHkeyClassesRoot) {
    return fail(kErrorInvalidHandle, "der Elternschlüssel " + std::to_string(parent_key) +
                                         " ist nicht HKEY_CLASSES_ROOT");
  }
  const std::string path = up_to_zero(key_path);
  if (!valid_key_path(path)) return fail(kErrorBadPathname, "ungültiger Schlüsselpfad: " + path);
  FolderLock lock;
  RegistryDatabase database;
  if (std::int32_t result = load(lock, database); result != kErrorSuccess) return result;
  bool created = false;
  RegistryKey& key = database.create(path, created);
  std::string spelled = key.path;
  // Opening a key that already exists leaves the file unwritten.
  if (created) {
    if (std::int32_t result = store(database); result != kErrorSuccess) return result;
  }
  // Reached only after a successful store, so a failed call leaves `handle` untouched. Opening the
  // same key twice gives two handles, each closed on its own.
  handle = next_handle_++;
  open_keys_[handle] = std::move(spelled);
  return kErrorSuccess;
}

std::int32_t PosixRegistry::set_value(std::uint64_t handle, const std::string& sub_key,
                                      std::int32_t type, const std::string& value,
                                      std::int32_t /*length: a text ends at its zero*/) {
  problems_.clear();
  auto open = open_keys_.find(handle);
  if (open == open_keys_.end()) {
    return fail(kErrorInvalidHandle, "unbekannter Schlüssel " + std::to_string(handle));
  }
  if (type != kRegSz) return fail(kErrorInvalidParameter, "der Werttyp ist nicht REG_SZ");
  // The handle gives just a path, and the key is looked up anew in the fresh database; create()
  // makes it again if it has been removed since. An empty sub_key means the key itself, while
  // "command" on folder\shell\scan leads to folder\shell\scan\command.
  std::string path = open->second;
  const std::string sub = up_to_zero(sub_key);
  if (!sub.empty()) {
    path += "\\" + sub;
    if (!valid_key_path(path)) {
      return fail(kErrorBadPathname, "ungültiger Schlüsselpfad: " + path);
    }
  }
  FolderLock lock;
  RegistryDatabase database;
  if (std::int32_t result = load(lock, database); result != kErrorSuccess) return result;
  bool created = false;
  RegistryKey& key = database.create(path, created);
  key.value = up_to_zero(value);
  const std::string spelled = key.path;
  // Stored before any entry is written: if this fails, no file manager offers a verb the database
  // lacks.
  if (std::int32_t result = store(database); result != kErrorSuccess) return result;

  // A folder verb that is complete now gets its file-manager entries, still under the lock.
  const std::string verb = verb_of(spelled);
  if (verb.empty()) return kErrorSuccess;
  const std::string verb_key = "folder\\shell\\" + verb;
  const RegistryKey* label = database.find(verb_key);
  const RegistryKey* command = database.find(verb_key + "\\command");
  // Menu text and command arrive in separate calls, in either order. The first finds the other
  // missing and succeeds without entries; the second, and any later change to either, writes them.
  if (label == nullptr || command == nullptr || !label->value || label->value->empty() ||
      !command->value || command->value->empty()) {
    return kErrorSuccess;
  }
  FolderVerb folder_verb{.verb = verb, .label = *label->value, .command = *command->value};
  std::vector<std::string> made;
  std::vector<std::string> entry_problems =
      write_folder_verb_entries(places_.integration(), folder_verb, hook_, made);
  // Noted even when some parts failed, since folders may have been made for them all the same.
  note_made_folders(made);
  if (entry_problems.empty()) return kErrorSuccess;
  for (std::string& problem : entry_problems) problems_.push_back(std::move(problem));
  // The value stays stored; only the entries are incomplete, and problems_ says which.
  return kErrorCantWrite;
}

// Only forgets the handle; the data was stored by the earlier calls. Closing twice gives
// kErrorInvalidHandle.
std::int32_t PosixRegistry::close_key(std::uint64_t handle) {
  problems_.clear();
  if (open_keys_.erase(handle) == 0) {
    return fail(kErrorInvalidHandle, "unbekannter Schlüssel " + std::to_string(handle));
  }
  return kErrorSuccess;
}

RemovalReport remove_registration(const RegistryPlaces& places) {
  RemovalReport report;
  if (places.data_home.empty() || places.config_home.empty()) {
    report.problems.push_back("kein Heimatordner für die Registrierungsdatenbank");
    return report;
  }
  // This verb is in the set from the start, so its entries are removed even when the database is
  // missing or cannot be read.
  std::set<std::string> verbs = {"scanwerk"};
  RegistryDatabase database;
  bool have_database = false;
  FolderLock lock;
  std::string problem, text;
  struct stat info {};
  // Without a database folder there is nothing to lock, and the folder is not created just for the
  // removal.
  if (::lstat(places.database_folder().c_str(), &info) == 0) {
    if (!lock.lock(places.database_folder(), problem)) {
      report.problems.push_back(problem);
      return report;
    }
    switch (read_whole_file(places.database_file(), kRegistryFileLimitBytes, text, problem)) {
      case ReadOutcome::kMissing:
        break;
      case ReadOutcome::kFailed:
        report.problems.push_back(problem);
        break;
      case ReadOutcome::kRead:
        if (std::optional<RegistryDatabase> parsed = parse_registry(text, problem)) {
          database = std::move(*parsed);
          // Stays false for a missing, unreadable or damaged file, which keeps remove_verb_keys()
          // from rewriting or deleting it.
          have_database = true;
        } else {
          report.problems.push_back(places.database_file() + " ist beschädigt, " + problem +
                                    "; sie bleibt, wie sie ist");
        }
        break;
    }
  }
  for (const auto& [folded, key] : database.keys()) {
    const std::string verb = verb_of(key.path);
    // Verbs become part of file names, so a key whose name does not fit is passed over.
    if (!verb.empty() && usable_verb_name(verb)) verbs.insert(verb);
  }
  const IntegrationFolders folders = places.integration();
  // The order matters: folders can only go once the entries and the database inside them are gone.
  for (const std::string& verb : verbs) remove_folder_verb_entries(folders, verb, report);
  if (have_database) remove_verb_keys(places, database, verbs, report);
  remove_made_folders(places, report);
  return report;
}

// The environment is read once, here; later changes to it do not move the database of this
// service.
std::unique_ptr<RegistryService> make_posix_registry() {
  return std::make_unique<PosixRegistry>(registry_places_from_environment());
}

}  // namespace scanwerk
