// The settings main reads from the environment: each variable's values and what they give.
#include "run/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace scanwerk {
namespace {

TEST(Settings, EachVariableAndItsValues) {
  struct Row {
    const char* what;
    std::map<std::string, std::string> environment;
    std::string maintainer_address;
    UiChoice ui;
    bool keep_page_cache;
    bool cross_mounts = false;
    bool keep_history = true;
  };
  const std::string fallback = SCANWERK_MAINTAINER_DEFAULT;
  const Row rows[] = {
      {"nothing set", {}, fallback, UiChoice::automatic, false},
      {"a maintainer address",
       {{"SCANWERK_MAINTAINER", "wartung@example.org"}},
       "wartung@example.org",
       UiChoice::automatic,
       false},
      // It would add a part to the mailto: URL.
      {"an address holding ?",
       {{"SCANWERK_MAINTAINER", "a@example.org?cc=b@example.org"}},
       fallback,
       UiChoice::automatic,
       false},
      {"an empty address", {{"SCANWERK_MAINTAINER", ""}}, fallback, UiChoice::automatic, false},
      {"terminal", {{"SCANWERK_UI", "terminal"}}, fallback, UiChoice::terminal, false},
      {"desktop", {{"SCANWERK_UI", "desktop"}}, fallback, UiChoice::desktop, false},
      {"another front end name",
       {{"SCANWERK_UI", "Desktop"}},
       fallback,
       UiChoice::automatic,
       false},
      {"keep", {{"SCANWERK_CACHE", "keep"}}, fallback, UiChoice::automatic, true},
      {"any other cache setting drops",
       {{"SCANWERK_CACHE", "drop"}},
       fallback,
       UiChoice::automatic,
       false},
      {"keep in capitals", {{"SCANWERK_CACHE", "KEEP"}}, fallback, UiChoice::automatic, false},
      {"mounts crossed",
       {{"SCANWERK_MOUNTS", "cross"}},
       fallback,
       UiChoice::automatic,
       false,
       true},
      {"any other mounts value stays on one filesystem",
       {{"SCANWERK_MOUNTS", "yes"}},
       fallback,
       UiChoice::automatic,
       false,
       false},
      {"history off",
       {{"SCANWERK_HISTORY", "off"}},
       fallback,
       UiChoice::automatic,
       false,
       false,
       false},
      {"any other history value keeps it",
       {{"SCANWERK_HISTORY", "no"}},
       fallback,
       UiChoice::automatic,
       false,
       false,
       true},
      {"all three",
       {{"SCANWERK_MAINTAINER", "pruefer@example.org"},
        {"SCANWERK_UI", "terminal"},
        {"SCANWERK_CACHE", "keep"}},
       "pruefer@example.org",
       UiChoice::terminal,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Settings settings = read_settings([&](const char* name) -> std::optional<std::string> {
      const auto found = row.environment.find(name);
      if (found == row.environment.end()) return std::nullopt;
      return found->second;
    });
    EXPECT_EQ(settings.maintainer_address, row.maintainer_address);
    EXPECT_EQ(settings.ui, row.ui);
    EXPECT_EQ(settings.keep_page_cache, row.keep_page_cache);
    EXPECT_EQ(settings.cross_mounts, row.cross_mounts);
    EXPECT_EQ(settings.keep_history, row.keep_history);
  }
}

}  // namespace
}  // namespace scanwerk
