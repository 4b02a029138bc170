/*
 * Turns the argument list into a request, the run's options and the start folder's words, and
 * words the message for a command line that cannot be used. Parsing goes from a lone immediate
 * request through the leading options to the folder, and a usage error at any step ends it. The
 * file system is asked only through the caller's `exists`, and only about words that match no
 * option.
 */
#include "run/command_line.h"

#include "text/escape.h"

namespace scanwerk {

namespace {

// Starts from a fresh CommandLine, so options read before the wrong argument are dropped with it.
CommandLine usage(std::string offending) {
  CommandLine line;
  line.request = CommandLineRequest::usage;
  line.offending = std::move(offending);
  return line;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args,
                               const std::function<bool(const std::string&)>& exists) {
  CommandLine line;
  if (args.size() == 1) {
    const std::string& only = args.front();
    if (only == "--help" || only == "-h") line.request = CommandLineRequest::help;
    if (only == "--version") line.request = CommandLineRequest::version;
    if (only == "--remove-menu-entry") line.request = CommandLineRequest::remove_menu_entry;
    // Still `run` means the lone word was none of these and goes through the general parsing
    // below.
    if (line.request != CommandLineRequest::run) return line;
  }
  std::size_t at = 0;
  bool options_ended = false;
  while (at < args.size() && args[at].starts_with("--")) {
    const std::string& word = args[at];
    if (word == "--") {
      options_ended = true;
      ++at;
      break;
    }
    // Points into `line.options`, so a repeated option overwrites the earlier name and the last
    // one counts. Known options are matched before `exists` is asked: a folder called "--report"
    // needs "--" or "./" in front.
    std::optional<std::string>* file = nullptr;
    if (word == "--report") file = &line.options.report_file;
    if (word == "--json") file = &line.options.json_file;
    if (word == "--manifest") file = &line.options.manifest_file;
    if (word == "--retest") file = &line.options.retest_file;
    if (file != nullptr) {
      // The file's name is the next argument, whatever it looks like; an empty one names none.
      if (at + 1 >= args.size() || args[at + 1].empty()) {
        CommandLine missing = usage(word);
        missing.missing_file = true;
        return missing;
      }
      *file = args[at + 1];
      at += 2;
      continue;
    }
    if (word == "--no-history") {
      line.options.no_history = true;
      ++at;
      continue;
    }
    // An existing path of such a name is the start folder, as a lone argument is.
    if (exists(word)) break;
    return usage(word);
  }
  // `at` never passes args.size(); when the options use up all arguments, the folder stays empty
  // and the request stays `run`.
  line.folder.assign(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
  // A mistyped option would otherwise be cut back to the current folder and read whole.
  if (!options_ended && line.folder.size() == 1) {
    const std::string& only = line.folder.front();
    if (!only.empty() && only.front() == '-' && !exists(only)) return usage(only);
  }
  return line;
}

CommandLineRequest command_line_request(const std::vector<std::string>& args,
                                        const std::function<bool(const std::string&)>& exists) {
  return parse_command_line(args, exists).request;
}

std::string usage_text(const std::string& argument, bool missing_file) {
  // The "./" hint works because the word then begins with a dot, which neither dash test in
  // parse_command_line matches.
  return "scanwerk: \"" + visible_text(argument) +
         (missing_file ? "\" verlangt einen Dateinamen.\n"
                       : "\" ist weder eine Option noch ein vorhandener Pfad.\n") +
         "Aufruf:  scanwerk [--report DATEI] [--json DATEI] [--manifest DATEI] [--no-history]\n"
         "                  [--] [ORDNER]\n"
         "         scanwerk --retest DATEI.jsonl [--report DATEI] [--json DATEI]\n"
         "         scanwerk -h | --help | --version | --remove-menu-entry\n"
         "Ein Verzeichnis, dessen Name mit \"-\" beginnt, als ./-name oder nach -- angeben.\n" +
         (missing_file
              ? "(English: the option needs a file name; see scanwerk --help.)\n"
              : "(English: neither an option nor an existing path; see scanwerk --help.)\n");
}

std::string usage_text_windows(const std::string& argument) {
  return "scanwerk.exe: \"" + visible_text(argument) +
         "\" ist weder eine Option noch ein vorhandener Pfad.\n"
         "Aufruf:  scanwerk.exe [ORDNER]\n"
         "         scanwerk.exe -h | --help | --version | --remove-menu-entry\n"
         "Ein Verzeichnis, dessen Name mit \"-\" beginnt, als .\\-name angeben.\n"
         "(English: neither an option nor an existing path; see scanwerk.exe --help.)\n";
}

}  // namespace scanwerk
