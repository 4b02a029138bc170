// The German locale de_DE.UTF-8 for tests that run the program as a German desktop runs it: the
// system's own; where the system has none compiled, localedef (the `locales` package) adds it to
// the system's locales as root, or else builds it once into the test's build folder, found
// through LOCPATH.
#pragma once

#include <string>

namespace scanwerk::testing {

inline constexpr const char* kGermanLocale = "de_DE.UTF-8";

struct GermanLocale {
  bool ok = false;
  // The value LOCPATH must have for the locale to be found; empty when the system has it.
  std::string locpath;
  // Why there is none, when there is none.
  std::string why;
};

// Finds or builds the locale. Where it was built, LOCPATH is set in this process too, so that
// setlocale and newlocale find it here and in every child that inherits the environment.
GermanLocale german_locale();

}  // namespace scanwerk::testing
