#include "run/command_line.h"

#include "text/escape.h"

namespace scanwerk {

CommandLineRequest command_line_request(const std::vector<std::string>& args,
                                        const std::function<bool(const std::string&)>& exists) {
  if (args.size() != 1) return CommandLineRequest::run;
  const std::string& only = args.front();
  if (only == "--help" || only == "-h") return CommandLineRequest::help;
  if (only == "--version") return CommandLineRequest::version;
  if (only == "--remove-menu-entry") return CommandLineRequest::remove_menu_entry;
  // A mistyped option would otherwise be cut back to the current folder and read whole.
  if (!only.empty() && only.front() == '-' && !exists(only)) return CommandLineRequest::usage;
  return CommandLineRequest::run;
}

std::string usage_text(const std::string& argument) {
  return "scanwerk: \"" + visible_text(argument) +
         "\" ist weder eine Option noch ein vorhandener Pfad.\n"
         "Aufruf:  scanwerk [ORDNER]\n"
         "         scanwerk -h | --help | --version | --remove-menu-entry\n"
         "Ein Verzeichnis, dessen Name mit \"-\" beginnt, als ./-name angeben.\n"
         "(English: neither an option nor an existing path; see scanwerk --help.)\n";
}

}  // namespace scanwerk
