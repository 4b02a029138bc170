#include "run/settings.h"

#include <cstdio>
#include <initializer_list>

#include "errors/report.h"
#include "text/escape.h"

namespace scanwerk {

namespace {

// The line that names a value `name` does not take, and what it takes.
std::string unknown_value_line(const char* name, const std::string& value,
                               const std::string& values_taken) {
  return "Scanwerk: Unbekannter Wert \"" + visible_text(value) + "\" für " + name +
         " (möglich: " + values_taken + "); es gilt die Voreinstellung.\n";
}

}  // namespace

void note_on_standard_error(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

Settings read_settings(const VariableLookup& variable, const SettingNote& note) {
  Settings settings;
  // The value of `name` when it is set and not empty.
  const auto value_of = [&](const char* name) -> std::optional<std::string> {
    std::optional<std::string> value = variable(name);
    if (value.has_value() && value->empty()) return std::nullopt;
    return value;
  };
  // Which of `values` the setting `name` has: its index, or nothing when it is not set or has
  // another value, which is then named to the user.
  const auto choice = [&](const char* name,
                          std::initializer_list<const char*> values) -> std::optional<std::size_t> {
    const std::optional<std::string> value = value_of(name);
    if (!value) return std::nullopt;
    std::string listed;
    std::size_t index = 0;
    for (const char* known : values) {
      if (*value == known) return index;
      if (index++ > 0) listed += ", ";
      listed += known;
    }
    if (note) note(unknown_value_line(name, *value, listed));
    return std::nullopt;
  };

  const std::optional<std::string> maintainer = value_of("SCANWERK_MAINTAINER");
  // An address that would change the parts of the mailto: URL is not taken.
  settings.maintainer_address = SCANWERK_MAINTAINER_DEFAULT;
  if (maintainer.has_value()) {
    if (maintainer_address_usable(*maintainer)) {
      settings.maintainer_address = *maintainer;
    } else if (note) {
      note("Scanwerk: Unbrauchbare Adresse \"" + visible_text(*maintainer) +
           "\" für SCANWERK_MAINTAINER (möglich: eine Mailadresse ohne ?, &, Komma und "
           "Steuerzeichen); es gilt " SCANWERK_MAINTAINER_DEFAULT ".\n");
    }
  }

  const std::optional<std::size_t> ui = choice("SCANWERK_UI", {"desktop", "terminal"});
  if (ui == 0u) settings.ui = UiChoice::desktop;
  if (ui == 1u) settings.ui = UiChoice::terminal;

  settings.keep_page_cache = choice("SCANWERK_CACHE", {"keep"}).has_value();
  settings.cross_mounts = choice("SCANWERK_MOUNTS", {"cross"}).has_value();
  settings.keep_history = choice("SCANWERK_HISTORY", {"off", "on"}) != 0u;
  return settings;
}

}  // namespace scanwerk
