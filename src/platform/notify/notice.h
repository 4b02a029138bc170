// The desktop notification at the end of a run: what it says and who sends it.
//
// The program does not send it itself. It starts the notifier, a small program of its own
// (scanwerk-notify, beside the desktop plug-in), and goes on to its end at once. The notifier
// sends the notice to the session bus's notification service and stays until the notice is
// clicked (then it opens the kept report), closed, or the bus goes away, so that a run started
// by a timer ends with its exit status while its notice can still be clicked.
#pragma once

#include <string>

namespace scanwerk {

// The texts of one notice, UTF-8, shown as they stand (names already in their visible form).
struct Notice {
  std::string title;
  std::string body;
  // The kept report a click opens; empty for a notice without that offer.
  std::string report_path;
};

// The title and body that tell the end of a run on `folder` (in its visible form) with
// `errors` logged entries, stopped or not, and the kept report at `report_path` (visible form;
// may be empty).
Notice end_of_run_notice(const std::string& folder, long long errors, bool stopped,
                         const std::string& report_path);

// Starts the notifier at `notifier_path` for `notice`, in a session of its own, without waiting
// for it; returns its process number. Nothing is started, and 0 returned, when `bus_address`
// (the session bus address from the environment) is empty or the notifier cannot be started.
int start_notifier(const std::string& notifier_path, const std::string& bus_address,
                   const Notice& notice);

// Where the notifier lies for the program at `program_path`: beside it in a build tree, else in
// ../lib/scanwerk below the program's folder (an installation).
std::string notifier_path_for(const std::string& program_path);

}  // namespace scanwerk
