// The desk services on the desktop: message boxes, the folder dialog, the clipboard, the tone,
// the mail hand-over and the desktop's size.
#pragma once

#include <QTranslator>

#include "platform/qt/desktop_window.h"
#include "platform/services.h"

namespace scanwerk {

class DesktopDesk : public DeskService {
 public:
  // Message boxes belong to `window` while it is open; its GUI thread serves the calls. Their
  // buttons take their texts from `german`, Qt's German translation (empty when not installed).
  DesktopDesk(DesktopWindow& window, const QTranslator& german)
      : window_(window), german_(german) {}

  Size desktop_size() override;
  int message_box(const std::string& text, const std::string& caption, int flags) override;
  std::string file_open_dialog(const std::string& title, const std::string& filter,
                               const std::string& preset_name,
                               const std::string& start_folder) override;
  void clipboard_clear() override;
  void clipboard_set_text(const std::string& text) override;
  void tone(int frequency_hz, int duration_ticks) override;
  void shell_execute(const std::string& url) override;
  bool stop_signalled() override;

 private:
  DesktopWindow& window_;
  const QTranslator& german_;
};

}  // namespace scanwerk
