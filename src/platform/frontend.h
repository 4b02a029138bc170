// The front ends: each supplies the window and desk services and runs the program with them.
#pragma once

#include <functional>
#include <memory>

#include "platform/services.h"

namespace scanwerk {

class Frontend {
 public:
  virtual ~Frontend() = default;
  virtual WindowService& window() = 0;
  virtual DeskService& desk() = 0;
  // Runs `program` (the program's one logic thread) and returns its exit status. A front end
  // that needs the main thread for itself (an event loop) runs `program` on a thread of its own
  // and keeps serving its window and desk calls meanwhile.
  virtual int run(const std::function<int()>& program) = 0;
  // True when no person watches the run (the terminal front end with standard input that is no
  // terminal: a timer, a script): then nothing asks, and the end may be told by a notice.
  virtual bool unattended() const { return false; }
  // True when the front end's window is not the one the user works in (another program's window
  // is active): the end of the run then deserves a notice. Called from the program's thread.
  virtual bool window_unseen() { return false; }
};

// The terminal front end: attended when standard input is a terminal, unattended otherwise.
std::unique_ptr<Frontend> make_terminal_frontend();

struct DesktopOptions {
  // The user asked for the desktop: when none can be reached, say why on standard error.
  bool forced = false;
};

// The desktop front end; null when it was not built or no display can be reached.
std::unique_ptr<Frontend> make_desktop_frontend(DesktopOptions options);

}  // namespace scanwerk
