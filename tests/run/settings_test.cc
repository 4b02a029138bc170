// The settings main reads from the environment: each variable's values, what they give, and
// the line that names a value a setting does not take.
#include "run/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scanwerk {
namespace {

// Expected wherever SCANWERK_MAINTAINER is unset, empty or refused. It comes from the macro, so
// the rows hold for whatever default is compiled in.
const std::string kFallback = SCANWERK_MAINTAINER_DEFAULT;

// The line for an unknown value of a setting, with the values it takes.
std::string unknown(const std::string& value, const std::string& name, const std::string& taken) {
  // The value goes in unchanged, so a row must pass it as the user sees it: the escape byte of
  // "\x1b[2J" is given here as the text "\\x1B[2J". The line break at the end belongs to the
  // expected note, since notes are compared whole.
  return "Scanwerk: Unbekannter Wert \"" + value + "\" für " + name + " (möglich: " + taken +
         "); es gilt die Voreinstellung.\n";
}

// Differs from unknown() in naming the address that applies instead. Here too the caller passes
// the value already escaped, a line break as the text "\\x0A".
std::string refused_address(const std::string& value) {
  return "Scanwerk: Unbrauchbare Adresse \"" + value +
         "\" für SCANWERK_MAINTAINER (möglich: eine Mailadresse ohne ?, &, Komma und "
         "Steuerzeichen); es gilt " +
         kFallback + ".\n";
}

// Each row is a made-up environment and the complete result expected from it, so a row about one
// variable also checks that the other settings stay at their defaults.
TEST(Settings, EachVariableAndItsValues) {
  struct Row {
    const char* what;
    std::map<std::string, std::string> environment;
    std::string maintainer_address;
    UiChoice ui;
    // True only in rows with exactly "keep"; "KEEP" and "drop" leave it false and give a note.
    bool keep_page_cache;
    // Rows are filled by position, so the defaults from here on can be left out only from the end:
    // a row that expects notes must spell this one out first.
    bool cross_mounts = false;
    // The lines that tell the user about a value not taken: none for known values.
    std::vector<std::string> notes = {};
    // Being last, it makes a row with history off write out the mounts value and an empty list of
    // notes before its own false.
    bool keep_history = true;
  };
  const Row rows[] = {
      {"nothing set", {}, kFallback, UiChoice::automatic, false},
      {"a maintainer address",
       {{"SCANWERK_MAINTAINER", "wartung@example.org"}},
       "wartung@example.org",
       UiChoice::automatic,
       false},
      // It would add a part to the mailto: URL.
      {"an address holding ?",
       {{"SCANWERK_MAINTAINER", "a@example.org?cc=b@example.org"}},
       kFallback,
       UiChoice::automatic,
       false,
       false,
       {refused_address("a@example.org?cc=b@example.org")}},
      // Shown escaped: the line goes to a terminal.
      {"an address holding a line break",
       {{"SCANWERK_MAINTAINER", "a@example.org\nBcc: b@example.org"}},
       kFallback,
       UiChoice::automatic,
       false,
       false,
       {refused_address("a@example.org\\x0ABcc: b@example.org")}},
      {"an empty address is none",
       {{"SCANWERK_MAINTAINER", ""}},
       kFallback,
       UiChoice::automatic,
       false},
      {"terminal", {{"SCANWERK_UI", "terminal"}}, kFallback, UiChoice::terminal, false},
      {"desktop", {{"SCANWERK_UI", "desktop"}}, kFallback, UiChoice::desktop, false},
      {"another front end name",
       {{"SCANWERK_UI", "Desktop"}},
       kFallback,
       UiChoice::automatic,
       false,
       false,
       {unknown("Desktop", "SCANWERK_UI", "desktop, terminal")}},
      {"an empty front end name is none",
       {{"SCANWERK_UI", ""}},
       kFallback,
       UiChoice::automatic,
       false},
      {"keep", {{"SCANWERK_CACHE", "keep"}}, kFallback, UiChoice::automatic, true},
      {"any other cache setting drops",
       {{"SCANWERK_CACHE", "drop"}},
       kFallback,
       UiChoice::automatic,
       false,
       false,
       {unknown("drop", "SCANWERK_CACHE", "keep")}},
      {"keep in capitals",
       {{"SCANWERK_CACHE", "KEEP"}},
       kFallback,
       UiChoice::automatic,
       false,
       false,
       {unknown("KEEP", "SCANWERK_CACHE", "keep")}},
      {"mounts crossed",
       {{"SCANWERK_MOUNTS", "cross"}},
       kFallback,
       UiChoice::automatic,
       false,
       true},
      {"any other mounts value stays on one filesystem",
       {{"SCANWERK_MOUNTS", "yes"}},
       kFallback,
       UiChoice::automatic,
       false,
       false,
       {unknown("yes", "SCANWERK_MOUNTS", "cross")}},
      {"history off",
       {{"SCANWERK_HISTORY", "off"}},
       kFallback,
       UiChoice::automatic,
       false,
       false,
       {},
       false},
      {"history on",
       {{"SCANWERK_HISTORY", "on"}},
       kFallback,
       UiChoice::automatic,
       false,
       false,
       {},
       true},
      {"any other history value is named and keeps it",
       {{"SCANWERK_HISTORY", "no"}},
       kFallback,
       UiChoice::automatic,
       false,
       false,
       {unknown("no", "SCANWERK_HISTORY", "off, on")},
       true},
      {"all known",
       {{"SCANWERK_MAINTAINER", "pruefer@example.org"},
        {"SCANWERK_UI", "terminal"},
        {"SCANWERK_CACHE", "keep"},
        {"SCANWERK_MOUNTS", "cross"}},
       "pruefer@example.org",
       UiChoice::terminal,
       true,
       true},
      // Each is named, and the others still count.
      {"two unknown beside a known one",
       {{"SCANWERK_UI", "tty"}, {"SCANWERK_CACHE", "keep"}, {"SCANWERK_MOUNTS", "\x1b[2J"}},
       kFallback,
       UiChoice::automatic,
       true,
       false,
       {unknown("tty", "SCANWERK_UI", "desktop, terminal"),
        unknown("\\x1B[2J", "SCANWERK_MOUNTS", "cross")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> notes;
    // Both the lookup and the receiver of notes are passed in, so the test neither reads nor
    // changes the environment of its own process.
    const Settings settings = read_settings(
        [&](const char* name) -> std::optional<std::string> {
          const auto found = row.environment.find(name);
          // Unset is reported as no value, apart from a variable set to "". The rows for empty
          // values expect the same defaults as unset ones, and no note.
          if (found == row.environment.end()) return std::nullopt;
          return found->second;
        },
        [&](const std::string& line) { notes.push_back(line); });
    EXPECT_EQ(settings.maintainer_address, row.maintainer_address);
    EXPECT_EQ(settings.ui, row.ui);
    EXPECT_EQ(settings.keep_page_cache, row.keep_page_cache);
    EXPECT_EQ(settings.cross_mounts, row.cross_mounts);
    // Compares number, order and text. With two unknown values the SCANWERK_UI line must come
    // before the SCANWERK_MOUNTS line, although the map sorts them the other way round.
    EXPECT_EQ(notes, row.notes);
    // The value "no" expects true here together with a note: only "off" turns the history off.
    EXPECT_EQ(settings.keep_history, row.keep_history);
  }
}

}  // namespace
}  // namespace scanwerk
