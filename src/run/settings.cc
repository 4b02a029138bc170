#include "run/settings.h"

#include "errors/report.h"

namespace scanwerk {

Settings read_settings(const VariableLookup& variable) {
  Settings settings;
  const auto is = [](const std::optional<std::string>& value, const char* text) {
    return value.has_value() && *value == text;
  };

  const std::optional<std::string> maintainer = variable("SCANWERK_MAINTAINER");
  // An address that would change the parts of the mailto: URL is not taken.
  settings.maintainer_address = maintainer.has_value() && maintainer_address_usable(*maintainer)
                                    ? *maintainer
                                    : SCANWERK_MAINTAINER_DEFAULT;

  const std::optional<std::string> ui = variable("SCANWERK_UI");
  if (is(ui, "terminal")) {
    settings.ui = UiChoice::terminal;
  } else if (is(ui, "desktop")) {
    settings.ui = UiChoice::desktop;
  }

  settings.keep_page_cache = is(variable("SCANWERK_CACHE"), "keep");
  settings.cross_mounts = is(variable("SCANWERK_MOUNTS"), "cross");
  settings.keep_history = !is(variable("SCANWERK_HISTORY"), "off");
  return settings;
}

}  // namespace scanwerk
