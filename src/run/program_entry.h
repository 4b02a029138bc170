// The steps every program entry takes, whatever the system: the requests that end before a run,
// the start path as one text, the front end, and the run with the system's services. Each
// system's main supplies what is its own (the arguments, the environment, the services).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/frontend.h"
#include "run/command_line.h"
#include "run/settings.h"
#include "state/run_state.h"

namespace scanwerk {

// How a system takes the requests that end before a run.
struct EarlyRequests {
  // Whether a path names anything at all (a link counts, wherever it points).
  std::function<bool(const std::string&)> exists;
  // Called before any answer is written (where the program's standard output must first be
  // found); may be empty.
  std::function<void()> before_answer;
  // Takes the folder-menu registration away and returns the exit status; empty where the
  // system offers no such request, which is then a usage error.
  std::function<int()> remove_menu_entry;
  // Whether the system keeps a run's files (--report, --json); where it does not, asking for
  // them is a usage error.
  bool run_files = true;
  // The system's --help text; kHelpText (the POSIX build's) when null.
  const char* help_text = nullptr;
  // The system's text after a usage error; usage_text (the POSIX build's) when null.
  std::string (*usage)(const std::string& argument) = nullptr;
};

// The requests that end before a run: help, version, a usage error. Their exit status, or none
// when the command line asks for a run.
std::optional<int> answer_options(const CommandLine& line, const EarlyRequests& system);

// The start path as the run takes it: the arguments joined with single blanks.
std::string joined_start_path(const std::vector<std::string>& args);

// The desktop when one can be reached, else the terminal, unless the settings force one; null
// when the forced desktop cannot be reached (make_desktop_frontend has said why on standard
// error).
std::unique_ptr<Frontend> choose_frontend(UiChoice ui);

// Runs the program on `frontend` with the system's services; returns its exit status.
// `recorder`, when given, keeps the run's files (the report, the JSON Lines, the history).
int run_program(Frontend& frontend, DiskService& disk, ClockService& clock,
                RegistryService& registry, const std::vector<std::string>& args,
                const Settings& settings, RunRecorder* recorder = nullptr, RetestState retest = {});

}  // namespace scanwerk
