// The desk services on Windows: message boxes, the folder dialog, the clipboard, the tone, the
// mail hand-over and the desktop's size.
#pragma once

#include "platform/services.h"
#include "platform/win32/window.h"

namespace scanwerk::win32 {

class Win32Desk : public DeskService {
 public:
  // Message boxes belong to `window` while it is open; its GUI thread serves the calls.
  explicit Win32Desk(Win32Window& window) : window_(window) {}

  // The right and bottom edges of the primary screen's work area (the screen without the task
  // bar), in device pixels.
  Size desktop_size() override;
  int message_box(const std::string& text, const std::string& caption, int flags) override;
  std::string file_open_dialog(const std::string& title, const std::string& filter,
                               const std::string& preset_name,
                               const std::string& start_folder) override;
  void clipboard_clear() override;
  void clipboard_set_text(const std::string& text) override;
  void tone(int frequency_hz, int duration_ticks) override;
  void shell_execute(const std::string& url) override;

 private:
  Win32Window& window_;
};

// How long a tone of `duration_ticks` clock ticks lasts: duration + 1 ticks of 65,536 /
// 1,193,180 s, in milliseconds.
int tone_ms(int duration_ticks);

}  // namespace scanwerk::win32
