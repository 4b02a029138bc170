// The program's settings: read from the environment once, at start-up (read_settings), into one
// value; main hands each part what it uses. A new setting gets a member here, its reading in
// read_settings (settings.cc), a row in the settings test, and its line in the help text
// (help_text.h) and the manual pages.
#pragma once

#include <functional>
#include <optional>
#include <string>

// The mail address the error report goes to when SCANWERK_MAINTAINER is not set: the build's
// cache entry SCANWERK_MAINTAINER_DEFAULT (CMakeLists.txt) is the one place that names it.
#ifndef SCANWERK_MAINTAINER_DEFAULT
#error "SCANWERK_MAINTAINER_DEFAULT comes from the build (CMakeLists.txt)"
#endif

namespace scanwerk {

// SCANWERK_UI: which front end main makes.
enum class UiChoice {
  automatic,  // unset, or an unknown value: the desktop when a display can be reached
  desktop,    // "desktop": the desktop, or exit status 1 when none can be reached
  terminal,   // "terminal": the terminal
};

struct Settings {
  // SCANWERK_MAINTAINER, for the run (the error report's mail): the build's default when unset
  // or when maintainer_address_usable refuses it.
  std::string maintainer_address;
  // SCANWERK_UI, for main.
  UiChoice ui = UiChoice::automatic;
  // SCANWERK_CACHE=keep, for the disk: files are read through the page cache (any other value:
  // each file's cached pages are dropped).
  bool keep_page_cache = false;
  // SCANWERK_MOUNTS=cross, for the disk: folders on which another filesystem is mounted are
  // walked too (any other value: they are not part of the tree).
  bool cross_mounts = false;
  // SCANWERK_HISTORY=off, for main: no run is kept in the history folder (any other value: each
  // run keeps its report and its JSON Lines there).
  bool keep_history = true;
};

// Looks a variable of the environment up: its value, or nothing when it is not set.
using VariableLookup = std::function<std::optional<std::string>(const char* name)>;

// Takes one line (ending in LF) that tells the user about a setting.
using SettingNote = std::function<void(const std::string& line)>;

// Writes the line to standard error.
void note_on_standard_error(const std::string& line);

// The settings of the environment that `variable` looks names up in. A value the setting does
// not know (or an address it refuses) is named in one German line to `note`, with the values
// it takes; the setting keeps its default. An empty value counts as not set.
Settings read_settings(const VariableLookup& variable,
                       const SettingNote& note = note_on_standard_error);

}  // namespace scanwerk
