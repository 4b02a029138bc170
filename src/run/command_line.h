// What the command line asks for. An option that answers at once (help, version, the menu
// entry's removal) counts only as the whole command line, so that a folder of that name can
// still be tested ("./--help"). In front of the folder the run's own options may stand, taken
// until the first argument that is none of them or until "--"; the arguments after them are the
// start folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace scanwerk {

// The exit status of a command line that names neither a path nor an option (sysexits'
// EX_USAGE): no run, no mail offer.
inline constexpr int kExitUsage = 64;

enum class CommandLineRequest {
  run,                // a start folder (or none: the folder dialog)
  help,               // "--help" or "-h"
  version,            // "--version"
  remove_menu_entry,  // "--remove-menu-entry": take the folder-menu registration away
  usage,              // an unknown option, an option without its file, or one argument that
                      // begins with "-" and names nothing that exists
};

// The run's own options, given in front of the folder.
struct RunOptions {
  std::optional<std::string> report_file;    // --report FILE: the report as standard output has it
  std::optional<std::string> json_file;      // --json FILE: the run's records as JSON Lines
  std::optional<std::string> retest_file;    // --retest FILE: read again what that run logged
  bool no_history = false;                   // --no-history: no copy kept in the history
  std::optional<std::string> manifest_file;  // --manifest FILE: the checksum manifest
  bool any_file() const {
    return report_file.has_value() || json_file.has_value() || retest_file.has_value() ||
           manifest_file.has_value();
  }
};

struct CommandLine {
  CommandLineRequest request = CommandLineRequest::run;
  RunOptions options;
  std::vector<std::string> folder;  // the arguments after the options: the start folder
  std::string offending;            // with `usage`: the argument that was wrong
  bool missing_file = false;        // with `usage`: `offending` is a file option without its file
};

// `exists` tells whether a path names anything at all (a link counts, wherever it points).
CommandLine parse_command_line(const std::vector<std::string>& args,
                               const std::function<bool(const std::string&)>& exists);

// The request alone.
CommandLineRequest command_line_request(const std::vector<std::string>& args,
                                        const std::function<bool(const std::string&)>& exists);

// The short text for standard error after a usage error; `argument` appears in its visible form.
// `missing_file`: the argument is a file option whose file is missing.
std::string usage_text(const std::string& argument, bool missing_file = false);
// The same for scanwerk.exe, whose whole command line is the folder: it names only what that
// build takes.
std::string usage_text_windows(const std::string& argument);

}  // namespace scanwerk
