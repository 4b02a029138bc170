// The folder prompt's line editing and completion.
#include "platform/terminal/line_editor.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/terminal/folder_listing.h"
#include "text/cut.h"

namespace scanwerk::terminal {

namespace {

// "~" and "~/..." stand for the home folder.
std::string expand_home(const std::string& home, const std::string& text) {
  // The test accepts "~" alone or "~/" at the very start, so "~bob" stays an ordinary name.
  // substr(1) keeps the slash: with home "/home/a", "~/x" becomes "/home/a/x".
  if (!home.empty() && (text == "~" || text.rfind("~/", 0) == 0)) return home + text.substr(1);
  return text;
}

// The texts are UTF-8 on every system; a path made from a plain string would take it in the
// system's narrow code page, which on Windows is not UTF-8.
std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

std::string resolve_answer(const std::string& start_folder, const std::string& home,
                           const std::string& answer) {
  if (answer.empty()) return std::string();
  std::filesystem::path path = utf8_path(expand_home(home, answer));
  // The home folder must be put in before this test, or "~/x" would count as relative and land
  // under the start folder.
  if (path.is_relative()) path = utf8_path(start_folder) / path;
  // Works on the text alone without asking the disk: start folder "/data" and answer "../x/" give
  // "/x/".
  const std::u8string normal = path.lexically_normal().u8string();
  return std::string(normal.begin(), normal.end());
}

Completion complete_line(const std::string& start_folder, const std::string& home,
                         const std::string& line) {
  Completion result{line, {}};
  const std::size_t slash = line.rfind('/');
  // The head keeps its slash and its "~" as typed, because it is put back in front of the
  // completed name: "~/da" splits into "~/" and "da".
  const std::string head = slash == std::string::npos ? std::string() : line.substr(0, slash + 1);
  const std::string typed = slash == std::string::npos ? line : line.substr(slash + 1);
  // An empty head is asked for as ".", since an empty answer resolves to an empty text, which
  // list_folder takes as the root.
  const std::string folder = head.empty() ? resolve_answer(start_folder, home, ".")
                                          : resolve_answer(start_folder, home, head);

  std::vector<FolderEntry> matches;
  for (FolderEntry& entry : list_folder(folder)) {
    if (entry.name.compare(0, typed.size(), typed) != 0) continue;
    if (entry.name[0] == '.' && (typed.empty() || typed[0] != '.')) continue;
    matches.push_back(std::move(entry));
  }
  if (matches.empty()) return result;
  if (matches.size() == 1) {
    // The final "/" lets the next Tab complete inside the folder.
    result.line = head + matches[0].name + (matches[0].folder ? "/" : "");
    return result;
  }
  std::string common = matches[0].name;
  for (const FolderEntry& entry : matches) {
    std::size_t n = 0;
    while (n < common.size() && n < entry.name.size() && common[n] == entry.name[n]) ++n;
    common.erase(n);
  }
  // Every match begins with the typed part, so the common start is never shorter. For "data1" and
  // "data2", "da" grows to "data"; the next Tab adds nothing and lists both.
  if (common.size() > typed.size()) {
    result.line = head + common;
    return result;
  }
  for (const FolderEntry& entry : matches) {
    result.candidates.push_back(entry.name + (entry.folder ? "/" : ""));
  }
  std::sort(result.candidates.begin(), result.candidates.end());
  return result;
}

LineEditor::Result LineEditor::feed(const Key& key) {
  // Candidates belong to one Tab only; any further key drops them.
  candidates_.clear();
  switch (key.kind) {
    case Key::kCharacter:
      line_ += key.byte;
      return Result::kEditing;
    case Key::kEnter:
      return line_.empty() ? Result::kCancelled : Result::kAccepted;
    case Key::kEscape:
    case Key::kInterrupt:
    case Key::kEndOfInput:
      return Result::kCancelled;
    case Key::kBackspace:
      // A character may have arrived as several bytes, so dropping just one could leave a broken
      // UTF-8 sequence.
      line_ = without_last_character(line_);
      return Result::kEditing;
    case Key::kKillLine:
      line_.clear();
      return Result::kEditing;
    case Key::kTab: {
      Completion completion = complete_line(start_folder_, home_, line_);
      line_ = std::move(completion.line);
      candidates_ = std::move(completion.candidates);
      return Result::kEditing;
    }
    case Key::kIgnored:
      return Result::kEditing;
  }
  return Result::kEditing;
}

}  // namespace scanwerk::terminal
