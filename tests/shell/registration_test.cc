// chk_reg and Reg_Key_Enter over a registration database in memory.
#include "shell/registration.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "state/proc.h"
#include "support/scripted.h"
#include "support/temp_tree.h"

namespace scanwerk::testing {
namespace {

const std::string kKey = "folder\\shell\\scanwerk";
const std::string kCommandKey = "folder\\shell\\scanwerk\\command";

// Journals the registry calls with the program part that made them.
class JournaledRegistry : public MemoryRegistry {
 public:
  // Holds a reference to the caller's pointer, not a copy of it, so the registry can be built
  // before the RunState it reports on exists. Once the caller sets its pointer, the next call sees
  // the new target.
  explicit JournaledRegistry(const RunState*& state) : state_(state) {}
  std::int32_t create_key(std::int32_t parent, const std::string& key,
                          std::uint64_t& handle) override {
    // The base call comes first because its result is part of the journal line: 0 when the key was
    // made, 5 for a key listed in failing_keys.
    const std::int32_t result = MemoryRegistry::create_key(parent, key, handle);
    note("create_key|" + std::to_string(parent) + "|" + key + "|" + std::to_string(result));
    return result;
  }
  std::int32_t set_value(std::uint64_t handle, const std::string& sub_key, std::int32_t type,
                         const std::string& value, std::int32_t length) override {
    // A refused call never reaches the base class, so the key keeps the empty value that
    // create_key left. The short journal line sets it apart from a call that was carried out.
    if (fail_set_value) {
      note("set_value|refused");
      return 5;
    }
    // The handle is left out of the line. An empty sub_key shows as two bars in a row, as in
    // "set_value||1|Testlesen|0".
    note("set_value|" + sub_key + "|" + std::to_string(type) + "|" + value + "|" +
         std::to_string(length));
    return MemoryRegistry::set_value(handle, sub_key, type, value, length);
  }
  std::int32_t close_key(std::uint64_t handle) override {
    note("close_key");
    return MemoryRegistry::close_key(handle);
  }
  bool fail_set_value = false;
  std::vector<std::string> calls;

 private:
  void note(const std::string& line) {
    // Reads proc_index at the moment of the call, so the line names the part running then. The
    // pointer must be set before the first registry call, since it is followed without a null
    // check.
    calls.push_back(line + "|part " + std::to_string(state_->proc_index));
  }
  const RunState*& state_;
};

class Registration : public ::testing::Test {
 protected:
  // Relies on the order of the members below: fe, state_view and registry come before state, whose
  // Services refer to them. The body can then point state_view at the finished state.
  Registration()
      : registry(state_view), state(Services{*fe.disk, fe.clock, fe.window, fe.desk, registry}) {
    state_view = &state;
    // A known part to start from, so that tests can tell whether chk_reg put the index back before
    // returning.
    state.proc_index = static_cast<std::int16_t>(Proc::los);
    tree.file("werkzeug/scanwerk", 100);
    tree.chmod("werkzeug/scanwerk", 0755);
  }
  // Runs chk_reg; true when it ended the program with exit code 0.
  bool ended(const std::string& path) {
    // chk_reg takes its path from the run state, not as an argument. A normal return means the run
    // would go on with that path; a ProgramEnd means the registration was completed.
    state.run.start_path = path;
    try {
      chk_reg(state);
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.exit_code, 0);
      return true;
    }
    return false;
  }

  // The program's executable, a real file that can run.
  TempTree tree;
  // Must stay below tree, because its initializer calls tree.path().
  const std::string program = tree.path("werkzeug/scanwerk");
  ScriptedFrontend fe;
  const RunState* state_view = nullptr;
  JournaledRegistry registry;
  RunState state;
};

// The doubled backslashes are intended: the journal holds a line break as the visible characters
// "\r\n", not as control bytes.
const std::string kConfirmation =
    "message_box|Scanwerk wurde erfolgreich in Ihre Registrierung eingetragen!\\r\\n\\r\\nSie "
    "können ab sofort ein Verzeichnis auch testlesen lassen, in dem Sie darauf\\r\\nein "
    "Rechtsklick machen und im Kontextmenü den Punkt 'Testlesen' anwählen."
    "|Scanwerk-Registrierung|64";

TEST_F(Registration, OwnExecutableIsRegistered) {
  ASSERT_TRUE(ended(program));
  const std::map<std::string, std::string> expected = {{kKey, "Testlesen"},
                                                       {kCommandKey, program + " %1"}};
  EXPECT_EQ(registry.values, expected);
  // Parent key 1, the default value (no sub-key) as REG_SZ with length 0, each key closed;
  // the calls come from Reg_Key_Enter (part 12).
  const std::vector<std::string> calls = {"create_key|1|" + kKey + "|0|part 12",
                                          "set_value||1|Testlesen|0|part 12",
                                          "close_key|part 12",
                                          "create_key|1|" + kCommandKey + "|0|part 12",
                                          "set_value||1|" + program + " %1|0|part 12",
                                          "close_key|part 12"};
  EXPECT_EQ(registry.calls, calls);
  EXPECT_EQ(fe.journal, Journal{kConfirmation});
  // The run state's message text is the one shown: 217 characters, umlauts counted once.
  std::size_t characters = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx). "ü" is C3 BC: C3 &
  // C0 gives C0 and counts, BC & C0 gives 80 and does not.
  for (char c : state.run.message_text)
    characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_EQ(characters, 217u);

  // Chosen again: both keys written again, confirmed again.
  ASSERT_TRUE(ended(program));
  EXPECT_EQ(registry.values, expected);
  // Neither journal is cleared between the two runs: 6 calls from the first and 6 from the second.
  // The map stays the same because the same keys get the same values.
  EXPECT_EQ(registry.calls.size(), 12u);
  EXPECT_EQ(fe.journal, (Journal{kConfirmation, kConfirmation}));
}

TEST_F(Registration, OtherPathsPassUnchanged) {
  tree.folder("ordner/scanwerk");
  tree.file("ordner/scanwerk/inhalt.txt", 10);
  tree.file("text/scanwerk", 10);
  tree.chmod("text/scanwerk", 0644);
  const std::string paths[] = {
      // Named like the program, but no program: a folder (tested as a folder), a file that
      // cannot run, nothing at all.
      tree.path("ordner/scanwerk"),
      tree.path("text/scanwerk"),
      tree.path("nichtda/scanwerk"),
      "",
      "scanwerk",       // no folder: shorter than "/scanwerk"
      "/opt/Scanwerk",  // byte for byte
      "/opt/SCANWERK",
      "/opt/myscanwerk",
      "/opt/scanwerk/",
      "/opt/scanwerk.exe",
      "/opt/scanwerk/egal",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(ended(path));
    EXPECT_EQ(state.run.start_path, path);
    EXPECT_EQ(state.proc_index, static_cast<std::int16_t>(Proc::los));
  }
  // Checked once after the loop, which is enough for every path because nothing clears the
  // journals in between.
  EXPECT_TRUE(registry.calls.empty());
  EXPECT_TRUE(fe.journal.empty());
}

TEST_F(Registration, FailedRegistrationReturnsQuietly) {
  struct Row {
    const char* name;
    std::vector<std::string> failing_keys;
    bool fail_set_value;
    // What the registry holds afterwards. Nothing is rolled back, so a key made before the failure
    // remains.
    std::map<std::string, std::string> values;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"first key cannot be created: nothing more",
       {kKey},
       false,
       {},
       {"create_key|1|" + kKey + "|5|part 12"}},
      {"second key cannot be created: the first stays",
       {kCommandKey},
       false,
       {{kKey, "Testlesen"}},
       {"create_key|1|" + kKey + "|0|part 12", "set_value||1|Testlesen|0|part 12",
        "close_key|part 12", "create_key|1|" + kCommandKey + "|5|part 12"}},
      // A key that was opened is closed also when its value cannot be set.
      {"value cannot be set",
       {},
       true,
       {{kKey, ""}},
       {"create_key|1|" + kKey + "|0|part 12", "set_value|refused|part 12", "close_key|part 12"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one fixture, so what the previous row left must go first. fe.journal is not
    // cleared, as no row may add to it.
    registry.values.clear();
    registry.calls.clear();
    registry.failing_keys = row.failing_keys;
    registry.fail_set_value = row.fail_set_value;
    EXPECT_FALSE(ended(program));
    EXPECT_EQ(registry.values, row.values);
    EXPECT_EQ(registry.calls, row.calls);
    EXPECT_TRUE(fe.journal.empty());
    EXPECT_EQ(state.proc_index, static_cast<std::int16_t>(Proc::los));
  }
}

// The result is -1 on success and 0 on failure, whether creating the key or setting its value
// failed.
TEST_F(Registration, RegKeyEnterResult) {
  EXPECT_EQ(Reg_Key_Enter(state, "a\\b", "wert"), -1);
  EXPECT_EQ(registry.values.at("a\\b"), "wert");
  registry.failing_keys = {"c"};
  EXPECT_EQ(Reg_Key_Enter(state, "c", "wert"), 0);
  // "c" is still the only failing key, so "d" gets past its creation and fails at the value
  // instead.
  registry.fail_set_value = true;
  EXPECT_EQ(Reg_Key_Enter(state, "d", "wert"), 0);
}

}  // namespace
}  // namespace scanwerk::testing
