#include "support/german_locale.h"

#include <locale.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/process.h"

namespace scanwerk::testing {

namespace {

bool locale_found() {
  const locale_t found = ::newlocale(LC_ALL_MASK, kGermanLocale, static_cast<locale_t>(0));
  if (found == static_cast<locale_t>(0)) return false;
  ::freelocale(found);
  return true;
}

}  // namespace

GermanLocale german_locale() {
  GermanLocale result;
  if (locale_found()) {
    const char* locpath = std::getenv("LOCPATH");
    result.ok = true;
    result.locpath = locpath != nullptr ? locpath : "";
    return result;
  }
  // As root the locale is added to the system's own (as `locale-gen` would, the archive takes
  // its writers one at a time): found then without LOCPATH, whose path list glibc never frees.
  if (::geteuid() == 0 && have_program("localedef")) {
    Spawn how;
    how.argv = {"localedef", "-i", "de_DE", "-f", "UTF-8", kGermanLocale};
    const pid_t pid = spawn(how);
    // localedef warns about what the locale's sources leave out and still writes the locale.
    if (pid > 0) wait_exit(pid);
    if (locale_found()) {
      result.ok = true;
      return result;
    }
  }
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path folder = fs::current_path(error) / "locales";
  const fs::path target = folder / kGermanLocale;
  if (!fs::exists(target / "LC_NUMERIC", error)) {
    if (!have_program("localedef")) {
      result.why = "no de_DE.UTF-8 locale and no localedef (package locales)";
      return result;
    }
    // Built beside its place and moved there whole, so that tests running at the same time
    // never see half a locale.
    const fs::path building = folder / (".building-" + std::to_string(::getpid()));
    fs::create_directories(building, error);
    Spawn how;
    how.argv = {"localedef", "-i", "de_DE", "-f", "UTF-8", (building / kGermanLocale).string()};
    const pid_t pid = spawn(how);
    // localedef warns about what the locale's sources leave out and still writes the locale.
    if (pid > 0) wait_exit(pid);
    fs::rename(building / kGermanLocale, target, error);
    fs::remove_all(building, error);
  }
  if (!fs::exists(target / "LC_NUMERIC", error)) {
    result.why = "localedef could not build de_DE.UTF-8 in " + folder.string();
    return result;
  }
  ::setenv("LOCPATH", folder.c_str(), 1);
  if (!locale_found()) {
    result.why = "the built locale in " + folder.string() + " is not taken";
    return result;
  }
  result.ok = true;
  result.locpath = folder.string();
  return result;
}

}  // namespace scanwerk::testing
