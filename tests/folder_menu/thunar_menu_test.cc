// Thunar itself on an X server of the test's own: the context menu of a folder, as a user opens
// it, shows the system's actions before, during and after a registration, and the registration's
// action only while it is registered.
#include <algorithm>

#include "qt/x_session.h"
#include "registry_fixture.h"
#include "shell/folder_menu/registry.h"

namespace scanwerk::testing {
namespace {

using ThunarMenu = TempHome;

// Both entries carry <directories/>, without which Thunar would not offer them on a folder.
const std::string kSystemActions =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n"
    "<action>\n\t<icon>utilities-terminal</icon>\n\t<name>Systemaktion Eins</name>\n"
    "\t<unique-id>1111111111111111-1</unique-id>\n\t<command>true %f</command>\n"
    "\t<description>eins</description>\n\t<patterns>*</patterns>\n\t<startup-notify/>\n"
    "\t<directories/>\n</action>\n"
    "<action>\n\t<icon>edit-find</icon>\n\t<name>Systemaktion Zwei</name>\n"
    "\t<unique-id>1111111111111111-2</unique-id>\n\t<command>true %f</command>\n"
    "\t<description>zwei</description>\n\t<patterns>*</patterns>\n\t<directories/>\n"
    "</action>\n</actions>\n";

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// The first menu read is the baseline: the two later ones are compared with it item by item, order
// included.
TEST_F(ThunarMenu, ShowsTheSystemsActionsBeforeDuringAndAfterARegistration) {
  for (const char* program : {"thunar", "dbus-run-session", "xdotool"}) {
    if (!have_program(program)) GTEST_SKIP() << program << " is not installed";
  }
  // A Python module is no program to look up, so the import itself is tried, with the same
  // interpreter that later runs the menu script.
  if (run_process({"/usr/bin/python3", "-c", "import pyatspi"}).status != 0) {
    GTEST_SKIP() << "pyatspi (python3-pyatspi) is not installed";
  }
  XSession x;
  if (!x.ok()) GTEST_SKIP() << x.why();
  // Must be in place before the first menu() call, or the baseline would lack the system's
  // actions.
  spit(system_config + "/Thunar/uca.xml", kSystemActions);
  const std::string tree = root + "/tree";
  std::filesystem::create_directories(tree + "/Ordner");
  // The XDG base directory specification wants the runtime directory open to its user alone.
  // create_directories leaves the mode to the umask (0755 under 022), hence the chmod after it.
  const std::string runtime = root + "/run";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);

  // The context menu's items in a Thunar started afresh on its own session bus.
  auto menu = [&] {
    // A new session bus for each call keeps a Thunar already running on another bus from answering
    // with actions it loaded earlier.
    const Outcome shown =
        run({"dbus-run-session", "--", "/usr/bin/python3", SCANWERK_THUNAR_MENU_SCRIPT, tree},
            {{"DISPLAY", x.display()},
             {"XDG_CACHE_HOME", root + "/cache"},
             {"XDG_RUNTIME_DIR", runtime}},
            std::chrono::seconds(120));
    // EXPECT, because ASSERT returns without a value and so cannot stand in a lambda that returns
    // the items.
    EXPECT_EQ(shown.status, 0) << shown.err;
    std::vector<std::string> items;
    std::istringstream lines(shown.out);
    for (std::string line; std::getline(lines, line);) items.push_back(line);
    return items;
  };

  const std::vector<std::string> before = menu();
  // Fatal, since equality with a baseline that lacks the system's actions would prove nothing
  // later on.
  ASSERT_TRUE(contains(before, "Systemaktion Eins")) << ::testing::PrintToString(before);
  ASSERT_TRUE(contains(before, "Systemaktion Zwei")) << ::testing::PrintToString(before);
  EXPECT_FALSE(contains(before, "Testlesen"));

  PosixRegistry registry(registry_places_from_environment());
  ASSERT_EQ(register_program(registry, "/usr/bin/scanwerk"), 0)
      << ::testing::PrintToString(registry.problems());
  std::vector<std::string> during = menu();
  EXPECT_TRUE(contains(during, "Testlesen")) << ::testing::PrintToString(during);
  // Takes the registration's item out and keeps the others in order: {A, Testlesen, B} becomes {A,
  // B}, which must equal the baseline.
  during.erase(std::remove(during.begin(), during.end(), "Testlesen"), during.end());
  EXPECT_EQ(during, before);

  const RemovalReport report = remove_registration(registry_places_from_environment());
  EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
  // The baseline has no "Testlesen", so equality also shows that the action has gone.
  EXPECT_EQ(menu(), before);
}

}  // namespace
}  // namespace scanwerk::testing
