// The desk services on a terminal: message boxes and the folder dialog as prompts, the report
// on standard output, tones as the terminal's bell, the mail handed to the desktop.
#pragma once

#include <string>

#include "platform/services.h"
#include "platform/terminal/console.h"

namespace scanwerk::terminal {

class TerminalDesk : public DeskService {
 public:
  explicit TerminalDesk(Console& console) : console_(console) {}

  Size desktop_size() override { return {1920, 1080}; }
  int message_box(const std::string& text, const std::string& caption, int flags) override;
  std::string file_open_dialog(const std::string& title, const std::string& filter,
                               const std::string& preset_name,
                               const std::string& start_folder) override;
  void clipboard_clear() override {}
  void clipboard_set_text(const std::string& text) override;
  // Unattended no one listens: a tone takes no time.
  void tone(int frequency_hz, int duration_ticks) override;
  // Unattended: the entry goes to standard error at once.
  void entry_logged(const std::string& entry) override;
  // Attended, to the desktop's opener when one is reachable; unattended, or when the hand-over
  // fails, the link goes to standard error.
  void shell_execute(const std::string& url) override;
  bool stop_signalled() override;

 private:
  Console& console_;
};

}  // namespace scanwerk::terminal
