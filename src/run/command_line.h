// What the command line asks for. An option counts only as the whole command line, so that a
// folder of that name can still be tested ("./--help"); any other argument is the start folder.
#pragma once

#include <functional>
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
  usage,              // one argument that begins with "-" and names nothing that exists
};

// `exists` tells whether a path names anything at all (a link counts, wherever it points).
CommandLineRequest command_line_request(const std::vector<std::string>& args,
                                        const std::function<bool(const std::string&)>& exists);

// The short text for standard error after a usage error; `argument` appears in its visible form.
std::string usage_text(const std::string& argument);

}  // namespace scanwerk
