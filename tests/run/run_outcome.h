// What a whole run on the scripted front end shows from outside: its exit status, the story of
// windows, dialogs, message boxes, tones and clipboard calls in order, and the clipboard text,
// written as one comparable text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "errors/report.h"
#include "support/scripted.h"

namespace scanwerk::testing {

// The journal lines that make up the story of a run: the folder dialog, opening and closing of
// windows, clearing, the error log as printed (print_text lines that begin with an entry
// number), message boxes, tones, clipboard calls and URL hand-overs. Drawing, the counting
// pass's progress lines and the graph's status prints are left out.
inline std::vector<std::string> story(const Journal& journal) {
  static const char* const kKinds[] = {
      "file_open_dialog|",  "open_window|",  "open_standard_window|",
      "close_window",       "clear_white",   "clear|",
      "message_box|",       "tone|",         "clipboard_clear",
      "clipboard_set_text", "shell_execute|"};
  std::vector<std::string> out;
  for (const auto& line : journal) {
    bool keep =
        line.rfind("print_text|", 0) == 0 && line.size() > 11 && line[11] >= '0' && line[11] <= '9';
    for (const char* kind : kKinds) keep = keep || line.rfind(kind, 0) == 0;
    if (keep) out.push_back(line);
  }
  return out;
}

// Exit status, story (one line each) and clipboard text as one text.
inline std::string outcome_text(int exit_status, const std::vector<std::string>& story_lines,
                                const std::string& clipboard) {
  std::string text = "exit " + std::to_string(exit_status) + "\n";
  for (const auto& line : story_lines) text += line + "\n";
  return text + "clipboard " + one_line(clipboard) + "\n";
}

// Every "{root}" in `text` replaced by `root`, and every "{root}" percent-encoded (in a
// mailto: URL) by `root` percent-encoded.
inline std::string with_root(std::string text, const std::string& root) {
  const std::pair<std::string, std::string> marks[] = {{"{root}", root},
                                                       {"%7Broot%7D", percent_encode(root)}};
  for (const auto& [mark, replacement] : marks) {
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + replacement.size())) {
      text.replace(at, mark.size(), replacement);
    }
  }
  return text;
}

// The rate bar of the result box with `letters` positions filled.
inline std::string rate_bar_text(int letters) {
  std::string bar;
  for (int i = 1; i <= 120; ++i) bar += i % 30 == 0 ? '|' : (i <= letters ? 'i' : '\'');
  return bar;
}

}  // namespace scanwerk::testing
