// What a command line asks for: options only as the whole command line, a lone argument with
// "-" in front that names nothing is a usage error, everything else is a start folder.
#include "run/command_line.h"

#include <gtest/gtest.h>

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
      {{"--remove-menu-entry", "x"}, CommandLineRequest::run},
      {{"-y"}, CommandLineRequest::usage},
      {{"--bogus"}, CommandLineRequest::usage},
      {{"-V"}, CommandLineRequest::usage},
      // An existing path of such a name is a start folder, whatever it looks like.
      {{"-x"}, CommandLineRequest::run},
      {{"--help-me"}, CommandLineRequest::run},
      {{"-"}, CommandLineRequest::run},
      // More than one argument is always a path (joined with blanks), never an option.
      {{"-h", "x"}, CommandLineRequest::run},
      {{"--help", "--version"}, CommandLineRequest::run},
      {{"-y", "z"}, CommandLineRequest::run},
      {{"daten"}, CommandLineRequest::run},
      {{""}, CommandLineRequest::run},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    EXPECT_EQ(command_line_request(row.args, exists), row.request);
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

}  // namespace
}  // namespace scanwerk
