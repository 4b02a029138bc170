// The help texts: the POSIX build's against the manual pages (the three tell the same settings,
// options and exit statuses), scanwerk.exe's against what that build does; both fit a terminal
// of 80 columns.
#include "run/help_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/exit_status.h"

namespace {

std::string source_dir() {
  const char* dir = std::getenv("SCANWERK_SOURCE_DIR");
  return dir != nullptr ? dir : SCANWERK_SOURCE_DIR_DEFAULT;
}

// A manual page's source with roff's escaped minus signs turned into plain ones.
std::string read_page(const std::string& relative) {
  std::ifstream in(source_dir() + "/" + relative);
  EXPECT_TRUE(in) << "cannot read " << relative;
  std::stringstream text;
  text << in.rdbuf();
  return std::regex_replace(text.str(), std::regex(R"(\\-)"), "-");
}

struct Page {
  const char* path;
  const char* environment_heading;
  const char* exit_heading;
};

const Page kPages[] = {
    {"resources/man/scanwerk.1.in", ".SH ENVIRONMENT", ".SH \"EXIT STATUS\""},
    {"resources/man/de/scanwerk.1.in", ".SH UMGEBUNGSVARIABLEN", ".SH RÜCKGABEWERT"},
};

// The text from a heading to the next one; empty when the heading is missing.
std::string section(const std::string& page, const std::string& heading) {
  const auto start = page.find(heading + "\n");
  if (start == std::string::npos) return {};
  const auto end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? end : end - start);
}

// The first matches of `pattern` in `text`.
std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

// The settings a page's environment section lists: entries ".B NAME" or ".BR NAME =...".
std::set<std::string> page_settings(const Page& page) {
  return matches(section(read_page(page.path), page.environment_heading),
                 std::regex(R"(\n\.BR? (SCANWERK_[A-Z_]*[A-Z]))"));
}

// The settings the help lists, each at the start of an indented line.
std::set<std::string> help_settings() {
  return matches(scanwerk::kHelpText, std::regex(R"(\n  (SCANWERK_[A-Z_]*[A-Z]))"));
}

// The numbers a page's exit-status section lists as ".TP" / ".B <number>" entries.
std::set<std::string> page_exit_statuses(const Page& page) {
  return matches(section(read_page(page.path), page.exit_heading),
                 std::regex(R"(\.TP\n\.B ([0-9]+)\n)"));
}

// The length of the UTF-8 sequence that `lead` starts; 0 when it starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 0;
}

// Code points of a UTF-8 line; -1 when the line is not valid UTF-8.
int columns(const std::string& line) {
  int count = 0;
  for (std::size_t i = 0; i < line.size(); ++count) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(line[i]));
    if (length == 0 || i + length > line.size()) return -1;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) return -1;
    }
    i += length;
  }
  return count;
}

TEST(HelpText, NamesTheSameSettingsAsEachManualPage) {
  const std::set<std::string> in_help = help_settings();
  EXPECT_EQ(in_help,
            (std::set<std::string>{"SCANWERK_CACHE", "SCANWERK_HISTORY", "SCANWERK_MAINTAINER",
                                   "SCANWERK_MOUNTS", "SCANWERK_UI"}));
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.path);
    EXPECT_EQ(page_settings(page), in_help);
  }
  // The English part names them as well.
  const std::string help = scanwerk::kHelpText;
  const std::string english = help.substr(help.find("\nEnglish: "));
  for (const std::string& name : in_help) {
    SCOPED_TRACE(name);
    EXPECT_NE(english.find(name), std::string::npos);
  }
}

TEST(HelpText, SharesOptionsValuesAndNamesWithEachManualPage) {
  // Texts a user types or looks for.
  const char* const kTerms[] = {
      "scanwerk [ORDNER]",   "--help",    "--version", "./--help", "SCANWERK_UI=desktop|terminal",
      "SCANWERK_CACHE=keep", "Testlesen", "egal",      "Strg+C",   "Ctrl+C",
      "V11.11.1999",
  };
  const std::string help = scanwerk::kHelpText;
  for (const char* term : kTerms) {
    SCOPED_TRACE(term);
    EXPECT_NE(help.find(term), std::string::npos) << "missing in the help text";
  }
  // The pages write options and values in roff: compare their plain words.
  const char* const kPageTerms[] = {"--help",
                                    "--version",
                                    "./--help",
                                    "SCANWERK_CACHE",
                                    "keep",
                                    "desktop",
                                    "terminal",
                                    "Testlesen",
                                    "egal",
                                    "V@PROJECT_VERSION@",
                                    "@SCANWERK_MAINTAINER_DEFAULT@"};
  for (const Page& page : kPages) {
    const std::string text = read_page(page.path);
    for (const char* term : kPageTerms) {
      SCOPED_TRACE(std::string(page.path) + ": " + term);
      EXPECT_NE(text.find(term), std::string::npos);
    }
  }
}

// One table of exit statuses: the help, both manual pages and the README list the same numbers,
// and every status the program sets is among them.
TEST(HelpText, ListsEveryExitStatusOfTheManualPages) {
  const std::string help = scanwerk::kHelpText;
  const auto section = help.find("Rückgabewert:\n");
  ASSERT_NE(section, std::string::npos);
  const std::string statuses = help.substr(section, help.find("\n\n", section) - section);
  const std::set<std::string> expected = matches(statuses, std::regex(R"(\n  ([0-9]+) )"));
  for (const int status :
       {scanwerk::kExitNoErrors, scanwerk::kExitErrorsLogged, scanwerk::kExitFailureReported,
        scanwerk::kExitStopped, scanwerk::kExitDisplayLost, scanwerk::kExitKernelFilesystem}) {
    EXPECT_EQ(expected.count(std::to_string(status)), 1u) << status;
  }
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.path);
    EXPECT_EQ(page_exit_statuses(page), expected);
  }
  std::ifstream readme(source_dir() + "/README.md");
  std::stringstream text;
  text << readme.rdbuf();
  const std::string readme_text = text.str();
  const auto table = readme_text.find("### Exit statuses");
  ASSERT_NE(table, std::string::npos);
  const std::string rows = readme_text.substr(table, readme_text.find("\n\n#", table) - table);
  EXPECT_EQ(matches(rows, std::regex(R"(\n\| ([0-9]+) \|)")), expected);
}

// The options ("--word"): the help, the OPTIONS section of each manual page and the README's
// "Use" section name the same ones.
TEST(HelpText, NamesTheSameOptionsAsEachManualPageAndTheReadme) {
  const std::regex option(R"((--[a-z][a-z-]*[a-z]))");
  const std::set<std::string> in_help = matches(scanwerk::kHelpText, option);
  EXPECT_EQ(in_help,
            (std::set<std::string>{"--help", "--json", "--manifest", "--no-history",
                                   "--remove-menu-entry", "--report", "--retest", "--version"}));
  const char* const kOptionHeadings[] = {".SH OPTIONS", ".SH OPTIONEN"};
  for (std::size_t i = 0; i < std::size(kPages); ++i) {
    SCOPED_TRACE(kPages[i].path);
    EXPECT_EQ(matches(section(read_page(kPages[i].path), kOptionHeadings[i]), option), in_help);
  }
  std::ifstream readme(source_dir() + "/README.md");
  std::stringstream text;
  text << readme.rdbuf();
  const std::string readme_text = text.str();
  const auto use = readme_text.find("\n## Use\n");
  ASSERT_NE(use, std::string::npos);
  EXPECT_EQ(matches(readme_text.substr(use, readme_text.find("\n### ", use) - use), option),
            in_help);
}

// The entry of each exit status in one text: `entry_start` matches where an entry begins and
// captures its number; the entry runs to the next one (or the end of `text`).
std::map<std::string, std::string> status_entries(const std::string& text,
                                                  const std::regex& entry_start) {
  std::map<std::string, std::string> entries;
  std::string number;
  std::size_t from = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), entry_start);
       it != std::sregex_iterator(); ++it) {
    if (!number.empty()) entries[number] = text.substr(from, it->position() - from);
    number = (*it)[1].str();
    from = it->position() + it->length();
  }
  if (!number.empty()) entries[number] = text.substr(from);
  return entries;
}

// Cancel after the counting pass stops the run before its reading pass, on both systems: every
// table gives it the status of a stopped run, 3, and none gives it 0.
TEST(HelpText, EveryTableGivesCancelAfterTheCountingPassTheStoppedStatus) {
  const std::string help = scanwerk::kHelpText;
  const auto german_start = help.find("Rückgabewert:\n");
  ASSERT_NE(german_start, std::string::npos);
  const std::string german =
      help.substr(german_start, help.find("\n\n", german_start) - german_start);
  const std::string english = help.substr(help.find("Exit\nstatus: "));
  const std::string windows = scanwerk::kHelpTextWindows;
  const auto windows_start = windows.find("Rückgabewert:\n");
  ASSERT_NE(windows_start, std::string::npos);
  const std::string windows_german =
      windows.substr(windows_start, windows.find("\n\n", windows_start) - windows_start);
  const std::string windows_english = windows.substr(windows.find("Exit status: "));
  std::ifstream readme_file(source_dir() + "/README.md");
  std::stringstream readme_text;
  readme_text << readme_file.rdbuf();
  const std::string readme = readme_text.str();
  const auto table = readme.find("### Exit statuses");
  ASSERT_NE(table, std::string::npos);
  struct Table {
    const char* what;
    std::map<std::string, std::string> entries;
    const char* cancel;
  };
  const Table tables[] = {
      {"--help", status_entries(german, std::regex(R"(\n  ([0-9]+|sonst) )")),
       "Abbrechen nach dem Zähldurchlauf"},
      {"--help, English", status_entries(english, std::regex(R"((?:: |, )([0-9]+) )")),
       "Cancel after the counting pass"},
      {"scanwerk.exe --help", status_entries(windows_german, std::regex(R"(\n  ([0-9]+|sonst) )")),
       "Abbrechen nach dem Zähldurchlauf"},
      {"scanwerk.exe --help, English",
       status_entries(windows_english, std::regex(R"((?:: |, )([0-9]+) )")),
       "Cancel after the counting pass"},
      {"README",
       status_entries(readme.substr(table, readme.find("\n\n#", table) - table),
                      std::regex(R"(\n\| ([0-9]+|other) \|)")),
       "Cancel after the counting pass"},
      {"man page",
       status_entries(section(read_page(kPages[0].path), kPages[0].exit_heading),
                      std::regex(R"(\.TP\n\.B ([0-9]+)\n)")),
       "Cancel after the counting pass"},
      {"German man page",
       status_entries(section(read_page(kPages[1].path), kPages[1].exit_heading),
                      std::regex(R"(\.TP\n\.B ([0-9]+)\n)")),
       "Abbrechen nach dem Zähldurchlauf"},
  };
  for (const Table& row : tables) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(row.entries.count("0"), 1u);
    ASSERT_EQ(row.entries.count("3"), 1u);
    // Roff and the help break lines anywhere: compare with blanks for line ends.
    const auto flat = [](std::string text) {
      for (char& c : text) {
        if (c == '\n') c = ' ';
      }
      return std::regex_replace(text, std::regex(" +"), " ");
    };
    EXPECT_NE(flat(row.entries.at("3")).find(row.cancel), std::string::npos) << row.entries.at("3");
    EXPECT_EQ(flat(row.entries.at("0")).find(row.cancel), std::string::npos) << row.entries.at("0");
  }
}

TEST(HelpText, ShowsTheBuiltInMaintainerAddress) {
  EXPECT_NE(std::string(scanwerk::kHelpText).find("(Vorgabe: " SCANWERK_MAINTAINER_DEFAULT ")"),
            std::string::npos);
}

TEST(HelpText, FitsEightyColumnsInValidUtf8) {
  for (const char* text : {scanwerk::kHelpText, scanwerk::kHelpTextWindows}) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
      ++number;
      SCOPED_TRACE("line " + std::to_string(number) + ": " + line);
      const int width = columns(line);
      EXPECT_GE(width, 0) << "not valid UTF-8";
      EXPECT_LE(width, 80);
      EXPECT_EQ(line.find('\r'), std::string::npos);
    }
    EXPECT_GT(number, 10);
  }
}

// scanwerk.exe's help names what that build does: the settings its main reads, its own exit
// statuses, the options it takes, and nothing of the POSIX build (the page cache, mounts,
// signals, the X server, /proc, the manual page).
TEST(HelpText, WindowsTextSaysWhatTheWindowsBuildDoes) {
  const std::string help = scanwerk::kHelpTextWindows;
  EXPECT_EQ(matches(help, std::regex(R"(\n  (SCANWERK_[A-Z_]*[A-Z]))")),
            (std::set<std::string>{"SCANWERK_MAINTAINER", "SCANWERK_UI"}));
  const auto section = help.find("Rückgabewert:\n");
  ASSERT_NE(section, std::string::npos);
  const std::string statuses = help.substr(section, help.find("\n\n", section) - section);
  EXPECT_EQ(matches(statuses, std::regex(R"(\n  ([0-9]+) )")),
            (std::set<std::string>{"0", "1", "2", "3", "64", "130"}));
  for (const char* option : {"--help", "--version", "--remove-menu-entry", "scanwerk.exe"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  for (const char* posix_only : {"SCANWERK_CACHE", "SCANWERK_MOUNTS", "SIGTERM", "SIGHUP",
                                 "X-Server", "/proc", "man scanwerk", "./--help", "Terminal"}) {
    EXPECT_EQ(help.find(posix_only), std::string::npos) << posix_only;
  }
  EXPECT_NE(help.find("(Vorgabe: " SCANWERK_MAINTAINER_DEFAULT ")"), std::string::npos);
}

}  // namespace
