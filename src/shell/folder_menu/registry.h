// The registration database on POSIX systems: a text file in the user's data folder,
//   <data>/scanwerk/registry.reg   (<data>: $XDG_DATA_HOME, default ~/.local/share)
// in the form described in registry_database.h, and the file-manager entries derived from the
// folder verbs in it (desktop_integration.h).
//
// The folders are taken from the environment when the service is made (make_posix_registry)
// and kept for its life. Every call reads the file anew and, when it changes anything, writes
// it whole and atomically; a lock on the scanwerk data folder keeps registrations of several
// processes apart. A damaged file is reported and left as it is.
//
// Results (numbers as the shell's registry gives them):
//   0     success
//   6     parent key other than HKEY_CLASSES_ROOT, or an unknown handle
//   87    a value type other than REG_SZ
//   161   an invalid key path (empty, an empty part, a control character, a part over 255 bytes)
//   1013  the value is stored, but one or more file-manager entries could not be written
//   1015  the database file is damaged
//   1016  the database could not be read or written (no home folder, unwritable folder, full
//         disk ...)
// A key that create_key made stays when a later call fails. The texts of the faults of the last
// call are kept for whoever wants to know more (problems()).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/services.h"
#include "shell/folder_menu/desktop_integration.h"
#include "shell/folder_menu/registry_database.h"
#include "shell/folder_menu/registry_files.h"

namespace scanwerk {

inline constexpr std::int32_t kErrorInvalidHandle = 6;
inline constexpr std::int32_t kErrorInvalidParameter = 87;
inline constexpr std::int32_t kErrorBadPathname = 161;
inline constexpr std::int32_t kErrorCantWrite = 1013;
inline constexpr std::int32_t kErrorRegistryCorrupt = 1015;
inline constexpr std::int32_t kErrorRegistryIoFailed = 1016;

struct RegistryPlaces {
  std::string data_home;                 // $XDG_DATA_HOME or ~/.local/share; empty when unknown
  std::string config_home;               // $XDG_CONFIG_HOME or ~/.config; empty when unknown
  std::vector<std::string> config_dirs;  // $XDG_CONFIG_DIRS or /etc/xdg

  std::string database_folder() const { return data_home + "/scanwerk"; }
  std::string database_file() const { return database_folder() + "/registry.reg"; }
  // The folders the registration made (below data_home or config_home, themselves included),
  // one path a line, so that the removal takes away those that are empty again and keeps every
  // folder that was there before.
  std::string made_folders_file() const { return database_folder() + "/made-folders"; }
  IntegrationFolders integration() const { return {data_home, config_home, config_dirs}; }
};

// The folders of the environment: XDG_DATA_HOME and XDG_CONFIG_HOME when they hold absolute
// paths, else below HOME, else below the home folder of the user database; the absolute paths
// of XDG_CONFIG_DIRS (separated by ":"), else /etc/xdg.
RegistryPlaces registry_places_from_environment();

// Takes the folder-menu registration away (scanwerk --remove-menu-entry): the file-manager
// entries of every folder verb in the database, and of "scanwerk" also without one; the verbs'
// keys; the database file when nothing else is left in it; then the folders the registration
// made that are empty again (made_folders_file), the innermost first. Writes nothing where the
// registration writes nothing (no folder is made) and leaves links alone.
RemovalReport remove_registration(const RegistryPlaces& places);

class PosixRegistry : public RegistryService {
 public:
  // `hook` runs before every file replacement (see write_file_atomically); for tests.
  explicit PosixRegistry(RegistryPlaces places, BeforeReplaceHook hook = {});

  std::int32_t create_key(std::int32_t parent_key, const std::string& key_path,
                          std::uint64_t& handle) override;
  // A non-empty sub_key names a key below the handle's, created when missing.
  std::int32_t set_value(std::uint64_t handle, const std::string& sub_key, std::int32_t type,
                         const std::string& value, std::int32_t length) override;
  std::int32_t close_key(std::uint64_t handle) override;

  // What went wrong in the last call, one text per fault; empty after a success.
  const std::vector<std::string>& problems() const { return problems_; }
  const RegistryPlaces& places() const { return places_; }

 private:
  // Locks and reads the database; 0 or the failure's result.
  std::int32_t load(FolderLock& lock, RegistryDatabase& database);
  std::int32_t store(const RegistryDatabase& database);
  // Adds `made` to the record of the folders the registration made (under the lock).
  void note_made_folders(const std::vector<std::string>& made);
  std::int32_t fail(std::int32_t result, std::string problem);

  RegistryPlaces places_;
  BeforeReplaceHook hook_;
  std::map<std::uint64_t, std::string> open_keys_;  // handle -> key path
  std::uint64_t next_handle_ = 1;
  std::vector<std::string> problems_;
};

}  // namespace scanwerk
