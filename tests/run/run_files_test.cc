// The run's files apart from a run: where the history goes, how a folder names a kept run, and
// an entry record with every field, parsed back.
#include "run/run_files.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/scripted.h"

namespace scanwerk {
namespace {

TEST(RunFiles, HistoryFolderFromTheEnvironment) {
  struct Row {
    std::optional<std::string> xdg_state_home, home;
    std::string folder;
  };
  const Row rows[] = {
      {"/var/state", "/home/u", "/var/state/scanwerk/runs"},
      {"/var/state/", "/home/u", "/var/state/scanwerk/runs"},
      {std::nullopt, "/home/u", "/home/u/.local/state/scanwerk/runs"},
      // A relative value is ignored, as the XDG Base Directory rules ask.
      {"state", "/home/u", "/home/u/.local/state/scanwerk/runs"},
      {"", "/home/u/", "/home/u/.local/state/scanwerk/runs"},
      {"/", "/home/u", "/scanwerk/runs"},
      // Nowhere to keep it: no history.
      {std::nullopt, std::nullopt, ""},
      {"state", "home", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    EXPECT_EQ(history_folder(row.xdg_state_home, row.home), row.folder);
  }
}

TEST(RunFiles, FolderNamePartOfAKeptRun) {
  const std::pair<std::string, std::string> rows[] = {
      {"/media/stick/Fotos 2026/", "media_stick_Fotos_2026"},
      {"/", "wurzel"},
      {"/mnt/\xff\x1b[2J/", "mnt____2J"},
      {"/../.x/", "x"},
      {"/" + std::string(100, 'a') + "/", std::string(64, 'a')},
  };
  for (const auto& [folder, part] : rows) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(folder_name_part(folder), part);
  }
}

TEST(RunFiles, EntryRecordOfANameThatIsNotUtf8) {
  testing::ScriptedFrontend fe;
  RunState state(fe.services());
  state.walk.reading_pass = true;
  EntryFacts facts;
  facts.kind = EntryKind::file;
  facts.path = "/daten/a\xff\n.txt";
  facts.size_bytes = 10;
  facts.bytes_left = 10;
  facts.error_number = -2;
  facts.system_error = 13;
  const std::string line = entry_record(state, 3, "Fehler ...", facts);
  ASSERT_TRUE(nlohmann::json::accept(line)) << line;
  const nlohmann::json record = nlohmann::json::parse(line);
  EXPECT_EQ(record["record"], "entry");
  EXPECT_EQ(record["kind"], "file");
  EXPECT_EQ(record["pass"], "read");
  EXPECT_EQ(record["number"], 3);
  EXPECT_EQ(record["path"], "/daten/a\\xFF\\x0A.txt");
  EXPECT_EQ(record["path_base64"], "L2RhdGVuL2H/Ci50eHQ=");
  EXPECT_EQ(record["errno_name"], "EACCES");
  EXPECT_EQ(record["error_text"], "Datei/Directory nicht gefunden");
  EXPECT_EQ(record["offset"], nullptr);
  EXPECT_FALSE(record.contains("now"));
  EXPECT_FALSE(record.contains("bad_ranges"));
}

}  // namespace
}  // namespace scanwerk
