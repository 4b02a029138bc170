// What a command line asks for: options only as the whole command line, a lone argument with
// "-" in front that names nothing is a usage error, everything else is a start folder.
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace scanwerk {
namespace {

TEST(CommandLine, OptionsOnlyAsTheWholeCommandLine) {
  // Paths that exist in this table's world.
  const std::set<std::string> existing = {"-x", "--help-me", "-"};
  const auto exists = [&](const std::string& path) { return existing.count(path) != 0; };
  struct Row {
    std::vector<std::string> args;
    CommandLineRequest request;
  };
  const Row rows[] = {
      {{}, CommandLineRequest::run},
      {{"--help"}, CommandLineRequest::help},
      {{"-h"}, CommandLineRequest::help},
      {{"--version"}, CommandLineRequest::version},
      {{"--remove-menu-entry"}, CommandLineRequest::remove_menu_entry},
      {{"--remove-menu-entry", "x"}, CommandLineRequest::usage},
      {{"-y"}, CommandLineRequest::usage},
      {{"--bogus"}, CommandLineRequest::usage},
      {{"-V"}, CommandLineRequest::usage},
      // An existing path of such a name is a start folder, whatever it looks like.
      {{"-x"}, CommandLineRequest::run},
      {{"--help-me"}, CommandLineRequest::run},
      {{"-"}, CommandLineRequest::run},
      // More than one argument is always a path (joined with blanks), never an option.
      {{"-h", "x"}, CommandLineRequest::run},
      // A word with "--" in front is a run option or an error, except as the whole line.
      {{"--help", "--version"}, CommandLineRequest::usage},
      {{"-y", "z"}, CommandLineRequest::run},
      {{"daten"}, CommandLineRequest::run},
      {{""}, CommandLineRequest::run},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    EXPECT_EQ(command_line_request(row.args, exists), row.request);
  }
}

// The run's options in front of the folder: what each row asks for, and the folder that is left.
TEST(CommandLine, LeadingRunOptionsThenTheFolder) {
  const std::set<std::string> existing = {"--alt", "-x"};
  const auto exists = [&](const std::string& path) { return existing.count(path) != 0; };
  struct Row {
    std::vector<std::string> args;
    CommandLineRequest request;
    std::vector<std::string> folder;
    std::optional<std::string> report, json;
    bool no_history = false;
    std::string offending = {};
    std::optional<std::string> retest = {};
  };
  using R = CommandLineRequest;
  const Row rows[] = {
      {{"--report", "r.txt", "/daten"}, R::run, {"/daten"}, "r.txt", {}},
      {{"--json", "l.jsonl", "--report", "r.txt", "/a", "b"},
       R::run,
       {"/a", "b"},
       "r.txt",
       "l.jsonl"},
      {{"--no-history", "/daten"}, R::run, {"/daten"}, {}, {}, true},
      {{"--retest", "alt.jsonl", "--json", "neu.jsonl"},
       R::run,
       {},
       {},
       "neu.jsonl",
       false,
       "",
       "alt.jsonl"},
      {{"--retest"}, R::usage, {}, {}, {}, false, "--retest"},
      // The file's name is taken whatever it looks like.
      {{"--report", "--json", "/daten"}, R::run, {"/daten"}, "--json", {}},
      // Without a folder: the folder dialog.
      {{"--json", "l.jsonl"}, R::run, {}, {}, "l.jsonl"},
      {{"--no-history"}, R::run, {}, {}, {}, true},
      // "--" ends the options: what follows is the folder, whatever it looks like.
      {{"--", "--report"}, R::run, {"--report"}, {}, {}},
      {{"--", "/daten"}, R::run, {"/daten"}, {}, {}},
      {{"--no-history", "--", "-y"}, R::run, {"-y"}, {}, {}, true},
      {{"--"}, R::run, {}, {}, {}},
      {{"--report", "r.txt", "--", "--", "x"}, R::run, {"--", "x"}, "r.txt", {}},
      // Only leading words count: later ones belong to the folder's name.
      {{"/daten", "--report", "r.txt"}, R::run, {"/daten", "--report", "r.txt"}, {}, {}},
      // An existing path of an option's look ends the options and begins the folder.
      {{"--no-history", "--alt", "x"}, R::run, {"--alt", "x"}, {}, {}, true},
      // Errors: an unknown word, a file option without its file, a lone "-" word left over.
      {{"--reprot", "r.txt", "/daten"}, R::usage, {}, {}, {}, false, "--reprot"},
      {{"--report"}, R::usage, {}, {}, {}, false, "--report"},
      {{"--json", "", "/daten"}, R::usage, {}, {}, {}, false, "--json"},
      {{"--no-history", "-y"}, R::usage, {}, {}, {}, false, "-y"},
      {{"--no-history", "-x"}, R::run, {"-x"}, {}, {}, true},
      {{"--no-history", "--help"}, R::usage, {}, {}, {}, false, "--help"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const CommandLine line = parse_command_line(row.args, exists);
    EXPECT_EQ(line.request, row.request);
    EXPECT_EQ(line.offending, row.offending);
    if (row.request != R::run) continue;
    EXPECT_EQ(line.folder, row.folder);
    EXPECT_EQ(line.options.report_file, row.report);
    EXPECT_EQ(line.options.json_file, row.json);
    EXPECT_EQ(line.options.no_history, row.no_history);
    EXPECT_EQ(line.options.retest_file, row.retest);
  }
}

TEST(CommandLine, UsageTextShowsTheArgumentVisiblyAndTheWayToAFolderOfThatName) {
  const std::string text = usage_text("-\x1b]0;x\x07");
  EXPECT_NE(text.find("\"-\\x1B]0;x\\x07\" ist weder eine Option noch ein vorhandener Pfad."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find("scanwerk -h | --help | --version"), std::string::npos);
  EXPECT_NE(text.find("./-name"), std::string::npos);
}

// A file option without its file is named as such, not as an unknown word.
TEST(CommandLine, UsageNamesTheFileOptionWithoutItsFileAndEveryRunOption) {
  const auto nothing = [](const std::string&) { return false; };
  const CommandLine missing = parse_command_line({"--report"}, nothing);
  EXPECT_TRUE(missing.missing_file);
  EXPECT_FALSE(parse_command_line({"--reprot", "r.txt"}, nothing).missing_file);
  EXPECT_TRUE(parse_command_line({"--manifest", "", "/daten"}, nothing).missing_file);

  const std::string text = usage_text("--report", true);
  EXPECT_NE(text.find("\"--report\" verlangt einen Dateinamen."), std::string::npos) << text;
  EXPECT_EQ(text.find("weder eine Option"), std::string::npos) << text;
  for (const char* option :
       {"[--report", "[--json", "[--manifest", "[--no-history", "--retest DATEI.jsonl"}) {
    EXPECT_NE(usage_text("-y").find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace scanwerk
