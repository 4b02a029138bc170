// The folder prompt: the answer's full path, completion over a real folder, line editing.
#include "platform/terminal/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace scanwerk::terminal {
namespace {

TEST(ResolveAnswer, GivesTheFullPath) {
  struct Row {
    const char* answer;
    const char* path;
  };
  const Row rows[] = {
      {"", ""},  // empty answer: cancel
      {"daten", "/home/u/work/daten"},
      {"daten/", "/home/u/work/daten/"},  // a final "/" stays: the folder as it is
      {".", "/home/u/work/"},
      {"../andere", "/home/u/andere"},
      {"/srv/x", "/srv/x"},
      {"/srv/./x/../y", "/srv/y"},
      {"~", "/home/u"},
      {"~/bilder", "/home/u/bilder"},
      {"~fremd", "/home/u/work/~fremd"},  // only the own home is known
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    EXPECT_EQ(resolve_answer("/home/u/work", "/home/u", row.answer), row.path);
  }
}

TEST(CompleteLine, CompletesFromTheNamesInTheFolder) {
  testing::TempTree tree;
  tree.folder("daten");
  tree.folder("dokumente/alt");
  tree.file("datei.txt", 1);
  tree.folder(".versteckt");
  tree.folder("grün");
  struct Row {
    const char* line;
    const char* completed;
    std::vector<std::string> candidates;
  };
  const Row rows[] = {
      {"dok", "dokumente/", {}},                  // one folder: its name and "/"
      {"dokumente/a", "dokumente/alt/", {}},      // inside a sub-folder
      {"dat", "date", {}},                        // the common start of daten and datei.txt
      {"date", "date", {"datei.txt", "daten/"}},  // nothing to add: the names
      {"gr", "grün/", {}},
      {".v", ".versteckt/", {}},
      {"x", "x", {}},  // no name fits
      {"nichtda/x", "nichtda/x", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const Completion completion = complete_line(tree.root(), "/nirgends", row.line);
    EXPECT_EQ(completion.line, row.completed);
    EXPECT_EQ(completion.candidates, row.candidates);
  }
  // An absolute path completes wherever the start folder is.
  EXPECT_EQ(complete_line("/", "", tree.path("dok")).line, tree.path("dokumente/"));
  // Hidden names only when asked for.
  EXPECT_EQ(complete_line(tree.root(), "", "").candidates,
            (std::vector<std::string>{"datei.txt", "daten/", "dokumente/", "grün/"}));
}

Key typed(char c) {
  return Key{Key::kCharacter, c};
}

TEST(LineEditor, EditsAndAnswers) {
  testing::TempTree tree;
  tree.folder("messdaten");
  LineEditor editor(tree.root(), "");
  for (char c : std::string("grün")) editor.feed(typed(c));
  // Backspace takes the whole "n", then the two bytes of "ü".
  editor.feed(Key{Key::kBackspace});
  editor.feed(Key{Key::kBackspace});
  EXPECT_EQ(editor.line(), "gr");
  editor.feed(Key{Key::kKillLine});
  EXPECT_EQ(editor.line(), "");
  editor.feed(Key{Key::kBackspace});  // nothing left to take
  for (char c : std::string("mess")) editor.feed(typed(c));
  editor.feed(Key{Key::kIgnored});  // a cursor key changes nothing
  EXPECT_EQ(editor.feed(Key{Key::kTab}), LineEditor::Result::kEditing);
  EXPECT_EQ(editor.line(), "messdaten/");
  EXPECT_EQ(editor.feed(Key{Key::kEnter}), LineEditor::Result::kAccepted);
  EXPECT_EQ(editor.line(), "messdaten/");
}

TEST(LineEditor, CancelKeys) {
  struct Row {
    const char* name;
    std::vector<Key> keys;
  };
  const Row rows[] = {
      {"Enter on an empty line", {Key{Key::kEnter}}},
      {"Esc after typing", {typed('a'), Key{Key::kEscape}}},
      {"Ctrl-C", {typed('a'), Key{Key::kInterrupt}}},
      {"end of input", {typed('a'), Key{Key::kEndOfInput}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LineEditor editor("/", "");
    LineEditor::Result result = LineEditor::Result::kEditing;
    for (const Key& key : row.keys) result = editor.feed(key);
    EXPECT_EQ(result, LineEditor::Result::kCancelled);
  }
}

}  // namespace
}  // namespace scanwerk::terminal
