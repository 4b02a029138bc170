// The folder prompt: keys, the edited line, Tab completion and the answer's full path.
#pragma once

#include <string>
#include <vector>

namespace scanwerk::terminal {

// One key as the terminal delivers it, already told apart from escape sequences.
struct Key {
  enum Kind {
    kCharacter,  // a byte of typed text (UTF-8 sequences arrive byte by byte)
    kEnter,
    kEscape,  // the Esc key alone
    kBackspace,
    kTab,
    kKillLine,    // Ctrl-U
    kEndOfInput,  // Ctrl-D on an empty line, the terminal hung up, end of input
    kInterrupt,   // Ctrl-C
    kIgnored,     // cursor keys and other sequences, other control bytes
  };
  Kind kind = kIgnored;
  char byte = 0;
};

// What the user typed: start folder, home folder for "~", answer -> full path. A relative
// answer is taken relative to the start folder; "." and ".." are resolved by the text; a final
// "/" stays. An empty answer gives an empty text.
std::string resolve_answer(const std::string& start_folder, const std::string& home,
                           const std::string& answer);

// The result of Tab: the line completed as far as the names allow, and, when several names
// remain and nothing could be added, those names (folders with a final "/"), sorted.
struct Completion {
  std::string line;
  std::vector<std::string> candidates;
};
// Completes the last part of `line` from the names in its folder (resolved like an answer).
// Names that begin with "." are offered only when the typed part begins with one.
Completion complete_line(const std::string& start_folder, const std::string& home,
                         const std::string& line);

class LineEditor {
 public:
  enum class Result { kEditing, kAccepted, kCancelled };

  LineEditor(std::string start_folder, std::string home)
      : start_folder_(std::move(start_folder)), home_(std::move(home)) {}

  // Takes one key. After kAccepted, line() is the answer; after kCancelled nothing is.
  Result feed(const Key& key);
  const std::string& line() const { return line_; }
  // The names the last Tab could not choose between; empty when it chose or none was pressed.
  const std::vector<std::string>& candidates() const { return candidates_; }

 private:
  std::string start_folder_;
  std::string home_;
  std::string line_;
  std::vector<std::string> candidates_;
};

}  // namespace scanwerk::terminal
