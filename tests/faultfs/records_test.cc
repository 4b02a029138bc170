// The run's files of the real binary: the JSON Lines of a run on the fault filesystem (every
// record kind parsed with the JSON library, each fault with the system's own error), the report
// file against standard output, how the report file is made and replaced, and the history.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "faultfs/fixture.h"
#include "faultfs/whole_run.h"
#include "support/temp_tree.h"

namespace scanwerk::faultfs {
namespace {

using nlohmann::json;

const milliseconds kRunTimeout{120000};

const std::vector<std::string> kTerminal = {"SCANWERK_UI=terminal", "LANG=C.UTF-8", "TERM=dumb",
                                            "DISPLAY=", "WAYLAND_DISPLAY="};

ProcessResult run_with(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
  std::vector<std::string> argv = {scanwerk_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  env.insert(env.begin(), kTerminal.begin(), kTerminal.end());
  return run_process(argv, env, kRunTimeout);
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every line of a JSON Lines text, parsed; a line that does not parse fails the test.
std::vector<json> records_of(const std::string& text) {
  std::vector<json> records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(json::accept(line)) << line;
    if (json::accept(line)) records.push_back(json::parse(line));
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return records;
}

// The bytes of a base64 text (RFC 4648, with padding).
std::string from_base64(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(digits.find(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return bytes;
}

// The entry record of the reading pass about `path`, or null.
json entry_about(const std::vector<json>& records, const std::string& path) {
  for (const json& record : records) {
    if (record["record"] == "entry" && record["pass"] == "read" && record["path"] == path) {
      return record;
    }
  }
  return nullptr;
}

TEST(RunRecords, JsonLinesOfARunOnTheFaultFilesystem) {
  if (scanwerk_binary().empty()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  FaultMount fs(
      "file gut size=1000\n"
      "file kaputt size=200000 eio=100000-100001\n"
      "file gesperrt size=10 open=EACCES\n"
      "file weg size=10 open=ENOENT\n"
      "file voll size=10 open=EMFILE\n"
      "file kurz size=100000 deliver=50000\n"
      "file n\\xffx size=5 open=EBUSY\n"
      "dir zu opendir=EACCES\n");
  SKIP_OR_ASSERT_MOUNTED(fs);
  testing::TempTree out;
  const std::string root = fs.root() + "/";
  const ProcessResult r = run_with({"--report", out.path("bericht.txt"), "--json",
                                    out.path("lauf.jsonl"), "--no-history", fs.root()});
  ASSERT_EQ(r.exit_status, 1) << r.describe() << r.err;
  // The report file is what standard output got, byte for byte.
  EXPECT_EQ(read_whole(out.path("bericht.txt")), r.out);
  EXPECT_NE(r.out.find("Pfad=" + root), std::string::npos) << r.out;
  // No temporary file stays beside them.
  EXPECT_EQ(names_in(out.root()), (std::vector<std::string>{"bericht.txt", "lauf.jsonl"}));

  const std::vector<json> records = records_of(read_whole(out.path("lauf.jsonl")));
  ASSERT_GE(records.size(), 3u);
  const json& run = records.front();
  EXPECT_EQ(run["record"], "run");
  EXPECT_EQ(run["format"], 1);
  EXPECT_EQ(run["version"], "V11.11.1999");
  EXPECT_EQ(run["start_folder"], root);
  EXPECT_TRUE(run["started"].get<std::string>().find('T') == 10) << run;
  EXPECT_EQ(run["filesystem"]["type"], "fuse.faultfs") << run;
  const json& end = records.back();
  EXPECT_EQ(end["record"], "end");
  EXPECT_EQ(end["exit_status"], 1);
  EXPECT_EQ(end["stopped"], false);
  EXPECT_EQ(end["files"], 7);
  EXPECT_EQ(end["bytes_counted"], 1000 + 200000 + 10 + 10 + 10 + 100000 + 5);
  EXPECT_EQ(end["bytes_read"], 1000 + 64512);

  // The counting pass logs the folder, the reading pass logs it again with its file failures.
  std::vector<json> read_entries;
  for (std::size_t i = 1; i + 1 < records.size(); ++i) {
    EXPECT_EQ(records[i]["record"], "entry") << records[i];
    if (records[i]["pass"] == "read") read_entries.push_back(records[i]);
  }
  EXPECT_EQ(records[1]["pass"], "count");
  EXPECT_EQ(records[1]["kind"], "folder");
  EXPECT_EQ(end["errors"], read_entries.size());
  // The numbers follow the German log's.
  for (std::size_t i = 0; i < read_entries.size(); ++i) EXPECT_EQ(read_entries[i]["number"], i + 1);

  struct Expected {
    std::string path;
    int error;
    json errno_name;
    std::int64_t bytes_left;
  };
  const Expected expected[] = {
      {root + "kaputt", -13, "EIO", 200000 - 64512},
      {root + "gesperrt", -2, "EACCES", 10},
      {root + "weg", -2, "ENOENT", 10},
      {root + "voll", -2, "EMFILE", 10},
      {root + "kurz", 62, nullptr, 100000},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.path);
    const json entry = entry_about(read_entries, e.path);
    ASSERT_TRUE(entry.is_object());
    EXPECT_EQ(entry["kind"], "file");
    EXPECT_EQ(entry["error"], e.error);
    EXPECT_EQ(entry["errno_name"], e.errno_name);
    EXPECT_EQ(entry["bytes_left"], e.bytes_left);
    // The German text stays as the log has it.
    EXPECT_EQ(entry["error_text"].get<std::string>(), e.error == -2
                                                          ? "Datei/Directory nicht gefunden"
                                                      : e.error == -13 ? "Zugriff nicht möglich"
                                                                       : "Dateiende erreicht");
    EXPECT_NE(entry["text"].get<std::string>().find("' bei Datei " + e.path + ", "),
              std::string::npos);
  }
  // The failing request of the damaged file began at the block that holds byte 100,000.
  const json broken = entry_about(read_entries, root + "kaputt");
  EXPECT_EQ(broken["offset"], 64512) << broken;
  EXPECT_EQ(broken["errno"], 5);
  EXPECT_EQ(entry_about(read_entries, root + "kurz")["offset"], 0);
  // The folder that cannot be listed, with the system's reason.
  const json folder = entry_about(read_entries, root + "zu/");
  ASSERT_TRUE(folder.is_object());
  EXPECT_EQ(folder["kind"], "folder");
  EXPECT_EQ(folder["errno_name"], "EACCES");
  // A name that is not UTF-8: its shown form and its bytes.
  bool found_raw = false;
  for (const json& entry : read_entries) {
    if (!entry.contains("path_base64")) continue;
    found_raw = true;
    EXPECT_EQ(entry["path"], root + "n\\xFFx");
    EXPECT_EQ(entry["errno_name"], "EBUSY");
    // Decoded, the raw bytes of the path come back.
    EXPECT_EQ(from_base64(entry["path_base64"]), root + "n\xffx");
  }
  EXPECT_TRUE(found_raw);
  // The shortfall closes the reading pass's list.
  EXPECT_EQ(read_entries.back()["kind"], "shortfall");
  EXPECT_EQ(read_entries.back()["bytes_left"],
            end["bytes_counted"].get<std::int64_t>() - end["bytes_read"].get<std::int64_t>());
  ASSERT_TRUE(fs.unmount());
}

TEST(RunRecords, TheReportFileIsReplacedOnlyByAWholeReportAndNeverWrittenThroughALink) {
  if (scanwerk_binary().empty()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  testing::TempTree tree;
  tree.file("daten/a.bin", 5000);
  testing::TempTree out;
  {
    std::ofstream(out.path("ziel.txt")) << "fremd\n";
    std::ofstream(out.path("alt.txt")) << "alter Bericht\n";
  }
  ASSERT_EQ(symlink(out.path("ziel.txt").c_str(), out.path("link.txt").c_str()), 0);

  // Through a link: the link is replaced by the report, its target stays.
  ProcessResult r =
      run_with({"--report", out.path("link.txt"), "--no-history", tree.path("daten")});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_whole(out.path("ziel.txt")), "fremd\n");
  struct stat info;
  ASSERT_EQ(lstat(out.path("link.txt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(read_whole(out.path("link.txt")), r.out);

  // A run that makes no report (no folder given and none read from standard input) leaves an
  // existing file as it was, and no temporary file beside it.
  r = run_with({"--report", out.path("alt.txt"), "--no-history"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_whole(out.path("alt.txt")), "alter Bericht\n");
  EXPECT_EQ(names_in(out.root()), (std::vector<std::string>{"alt.txt", "link.txt", "ziel.txt"}));

  // A file that cannot be made: no run, status 64, one line that says why.
  for (const std::string& bad : {out.path("fehlt/bericht.txt"), out.root()}) {
    SCOPED_TRACE(bad);
    r = run_with({"--json", bad, "--no-history", tree.path("daten")});
    EXPECT_EQ(r.exit_status, 64) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("Leses oder lasses"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("scanwerk: "), std::string::npos) << r.err;
  }
  EXPECT_EQ(names_in(out.root()), (std::vector<std::string>{"alt.txt", "link.txt", "ziel.txt"}));
}

TEST(RunRecords, TheHistoryKeepsEachRunBesideTheMediumAndPrunesTheOldest) {
  if (scanwerk_binary().empty()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  FaultMount fs("file a size=3000\nfile b size=10 open=EACCES\n");
  SKIP_OR_ASSERT_MOUNTED(fs);
  testing::TempTree state;
  const std::string runs = state.path("scanwerk/runs");
  // Older runs of the history beyond its limit of 100, and a file of the user's own. The first
  // twelve started in one second ("_alt", "_alt-2" ... "_alt-12"), written one after the other.
  state.folder("scanwerk/runs");
  for (int i = 0; i < 101; ++i) {
    char stem[64];
    if (i < 12) {
      std::snprintf(stem, sizeof stem, "20000101-000000_alt%s", i == 0 ? "" : "-");
      if (i > 0) std::snprintf(stem + std::strlen(stem), 8, "%d", i + 1);
    } else {
      std::snprintf(stem, sizeof stem, "20000101-%06d_alt", i);
    }
    for (const char* kind : {".txt", ".jsonl"}) {
      const std::string file = std::string("scanwerk/runs/") + stem + kind;
      state.file(file, 10);
      const timespec written[2] = {{946684800 + i, 0}, {946684800 + i, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, state.path(file).c_str(), written, 0), 0);
    }
  }
  state.file("scanwerk/runs/notizen.txt", 10);

  const std::vector<std::string> env = {"SCANWERK_HISTORY=on", "XDG_STATE_HOME=" + state.root()};
  ProcessResult r = run_with({fs.root()}, env);
  ASSERT_EQ(r.exit_status, 1) << r.err;
  std::vector<std::string> names = names_in(runs);
  // 100 runs and the user's file: the two oldest runs went, the new one came.
  EXPECT_EQ(names.size(), 201u);
  EXPECT_FALSE(exists(runs + "/20000101-000000_alt.txt"));
  EXPECT_FALSE(exists(runs + "/20000101-000000_alt.jsonl"));
  EXPECT_FALSE(exists(runs + "/20000101-000000_alt-2.txt"));
  EXPECT_TRUE(exists(runs + "/20000101-000000_alt-3.txt"));
  EXPECT_TRUE(exists(runs + "/20000101-000000_alt-10.txt"));
  EXPECT_TRUE(exists(runs + "/20000101-000000_alt-10.jsonl"));
  EXPECT_TRUE(exists(runs + "/20000101-000012_alt.txt"));
  EXPECT_TRUE(exists(runs + "/notizen.txt"));
  std::string stem;
  for (const std::string& name : names) {
    if (name.ends_with(".jsonl") && name.find("_alt") == std::string::npos) {
      stem = name.substr(0, name.size() - 6);
    }
  }
  ASSERT_FALSE(stem.empty());
  EXPECT_EQ(read_whole(runs + "/" + stem + ".txt"), r.out);
  const std::vector<json> records = records_of(read_whole(runs + "/" + stem + ".jsonl"));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["record"], "end");
  EXPECT_EQ(records.back()["exit_status"], 1);
  // The last line on standard error says where it went.
  const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
  EXPECT_EQ(last,
            "Scanwerk: Bericht und Protokoll im Verlauf: " + runs + "/" + stem + ".txt, .jsonl\n");

  // On the medium under test: nothing kept, one line, the same exit status.
  testing::TempTree tree;
  tree.file("daten/a.bin", 100);
  r = run_with({tree.path("daten")}, {"SCANWERK_HISTORY=on", "XDG_STATE_HOME=" + tree.root()});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(exists(tree.path("scanwerk")));
  EXPECT_NE(r.err.find("Kein Verlauf: " + tree.root() +
                       "/scanwerk/runs liegt auf dem getesteten "
                       "Datenträger."),
            std::string::npos)
      << r.err;
  // A history folder that cannot be made: one line, the run and its status as they were.
  r = run_with({fs.root()}, {"SCANWERK_HISTORY=on", "XDG_STATE_HOME=/proc/scanwerk-nicht"});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("Kein Verlauf: /proc/scanwerk-nicht/scanwerk/runs"), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("Pfad="), std::string::npos);
  // Off: nothing kept.
  const std::size_t before = names_in(runs).size();
  r = run_with({fs.root()}, {"SCANWERK_HISTORY=off", "XDG_STATE_HOME=" + state.root()});
  r = run_with({"--no-history", fs.root()},
               {"SCANWERK_HISTORY=on", "XDG_STATE_HOME=" + state.root()});
  EXPECT_EQ(names_in(runs).size(), before);
  ASSERT_TRUE(fs.unmount());
}

// The records of the reading pass that say what became of each earlier failure, by path.
std::map<std::string, json> outcomes(const std::vector<json>& records) {
  std::map<std::string, json> now;
  for (const json& record : records) {
    if (record["record"] == "entry" && record.contains("now") && record["path"].is_string()) {
      now[record["path"]] = record;
    }
  }
  return now;
}

TEST(Retest, ReadsOnlyWhatFailedAndSaysWhatBecameOfIt) {
  if (scanwerk_binary().empty()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  testing::TempTree place;
  const std::string medium = place.path("medium");
  std::vector<json> first;
  {
    FaultMount fs(
        "file a size=70000 eio=1000-1001\n"
        "file b size=10 open=EACCES\n"
        "file c size=100 deliver=50\n"
        "file d size=10 open=EIO\n"
        "file ok size=100\n"
        "dir z opendir=EACCES\n");
    SKIP_OR_ASSERT_MOUNTED(fs);
    ASSERT_EQ(symlink(fs.root().c_str(), medium.c_str()), 0);
    const ProcessResult r =
        run_with({"--json", place.path("erster.jsonl"), "--no-history", medium});
    ASSERT_EQ(r.exit_status, 1) << r.err;
    ASSERT_TRUE(fs.unmount());
  }
  // The same medium mounted again: two of the three files read now, one still ends early, one
  // is gone, the folder lists.
  FaultMount fs(
      "file a size=70000\n"
      "file b size=10\n"
      "file c size=100 deliver=50\n"
      "file ok size=100\n"
      "file z/drin size=5\n");
  SKIP_OR_ASSERT_MOUNTED(fs);
  ASSERT_EQ(unlink(medium.c_str()), 0);
  ASSERT_EQ(symlink(fs.root().c_str(), medium.c_str()), 0);
  // Named relative to the current folder, the earlier run's file is still named whole in the
  // record that a history keeps.
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(place.root());
  const ProcessResult r =
      run_with({"--retest", "erster.jsonl", "--json", place.path("zweiter.jsonl"), "--no-history"});
  std::filesystem::current_path(here);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const std::string root = medium + "/";
  // The German report of the re-test: the one failure left and the shortfall.
  EXPECT_NE(r.out.find("Pfad=" + root), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1. Fehler 'Dateiende erreicht' bei Datei " + root +
                       "c, 100/100\n"
                       "2. Es wurden 100 bytes nicht gelesen!\n"),
            std::string::npos)
      << r.out;
  const std::vector<json> records = records_of(read_whole(place.path("zweiter.jsonl")));
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.front()["retest_of"], place.path("erster.jsonl"));
  const json& end = records.back();
  // Only the earlier failures were read: a, b, c and the folder's file; "ok" was not.
  EXPECT_EQ(end["files"], 4) << end;
  EXPECT_EQ(end["bytes_counted"], 70000 + 10 + 100 + 5) << end;
  const std::map<std::string, json> now = outcomes(records);
  EXPECT_EQ(now.size(), 5u);
  const std::pair<std::string, std::string> expected[] = {
      {"a", "read"}, {"b", "read"}, {"c", "fails"}, {"d", "gone"}, {"z/", "read"}};
  for (const auto& [name, outcome] : expected) {
    SCOPED_TRACE(name);
    ASSERT_EQ(now.count(root + name), 1u);
    EXPECT_EQ(now.at(root + name)["now"], outcome);
  }
  // A re-test of the re-test reads only what still failed.
  const ProcessResult again = run_with({"--retest", place.path("zweiter.jsonl"), "--json",
                                        place.path("dritter.jsonl"), "--no-history"});
  EXPECT_EQ(again.exit_status, 1) << again.err;
  const std::vector<json> third = records_of(read_whole(place.path("dritter.jsonl")));
  ASSERT_FALSE(third.empty());
  EXPECT_EQ(third.back()["files"], 1) << third.back();
  EXPECT_EQ(outcomes(third).size(), 1u);
  ASSERT_TRUE(fs.unmount());
}

TEST(Retest, FindsEveryBadRangeOfAFile) {
  if (scanwerk_binary().empty()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  // One bad range at the start, one across the edge of the second and third blocks (129,024),
  // one at the end.
  FaultMount fs(
      "file f size=300000 eio=0-100 eio=128000-130500 eio=299500-300000\n"
      "file g size=1000\n");
  SKIP_OR_ASSERT_MOUNTED(fs);
  testing::TempTree place;
  ProcessResult r = run_with({"--json", place.path("lauf.jsonl"), "--no-history", fs.root()});
  ASSERT_EQ(r.exit_status, 1) << r.err;
  const std::string entry =
      "1. Fehler 'Zugriff nicht möglich' bei Datei " + fs.root() + "/f, 300.000/300.000\n";
  EXPECT_NE(r.out.find(entry), std::string::npos) << r.out;
  // A normal run does not read on past the failure.
  const json before = entry_about(records_of(read_whole(place.path("lauf.jsonl"))), fs.path("f"));
  EXPECT_FALSE(before.contains("bad_ranges")) << before;

  r = run_with({"--retest", place.path("lauf.jsonl"), "--json", place.path("neu.jsonl"),
                "--no-history", fs.root()});
  ASSERT_EQ(r.exit_status, 1) << r.err;
  // The German entry keeps the figures of the first failing block.
  EXPECT_NE(r.out.find(entry), std::string::npos) << r.out;
  const json after = entry_about(records_of(read_whole(place.path("neu.jsonl"))), fs.path("f"));
  ASSERT_TRUE(after.is_object());
  EXPECT_EQ(after["now"], "fails");
  // Sector by sector (512 bytes): the sectors that hold a bad byte, and nothing else.
  EXPECT_EQ(after["bad_ranges"], json::parse("[[0,512],[128000,130560],[299008,300000]]")) << after;
  EXPECT_EQ(after["readable"], 300000 - 512 - 2560 - 992);
  ASSERT_TRUE(fs.unmount());
}

TEST(Retest, RefusesAFileFromElsewhereOrCutShort) {
  if (scanwerk_binary().empty()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  testing::TempTree tree;
  tree.file("daten/a.bin", 100);
  const std::string start = tree.path("daten") + "/";
  const std::string run = R"({"record":"run","format":1,"start_folder":")" + start + R"("})";
  const std::string end = R"({"record":"end","exit_status":1})";
  const auto entry = [](const std::string& kind, const std::string& path) {
    return R"({"record":"entry","pass":"read","kind":")" + kind + R"(","path":")" + path + R"("})";
  };
  struct Row {
    const char* what;
    std::string text;
    std::vector<std::string> folder;  // the folder given beside --retest
    int status;
    std::string says;  // on standard error (64) or standard output (0)
  };
  const Row rows[] = {
      {"another start folder",
       run + "\n" + entry("file", start + "a.bin") + "\n" + end + "\n",
       {tree.root()},
       64,
       "stammt aus einem Lauf über " + start},
      {"an entry outside the start folder",
       run + "\n" + entry("file", "/etc/passwd") + "\n" + end + "\n",
       {},
       64,
       "/etc/passwd liegt nicht unter " + start},
      {"an entry that steps out",
       run + "\n" + entry("file", start + "../geheim") + "\n" + end + "\n",
       {},
       64,
       "liegt nicht unter"},
      {"cut in the middle of a line",
       run + "\n" + entry("file", start + "a.bin").substr(0, 30),
       {},
       64,
       "Zeile 2: unvollständig"},
      {"without its end record",
       run + "\n" + entry("file", start + "a.bin") + "\n",
       {},
       64,
       "kein end-Datensatz"},
      {"not JSON Lines at all",
       "Scanwerk V11.11.1999, 02.01.2027\n",
       {},
       64,
       "Zeile 1: kein Datensatz"},
      {"a clean run", run + "\n" + end + "\n", {}, 0, "nichts erneut zu lesen"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    { std::ofstream(tree.path("alt.jsonl"), std::ios::binary) << row.text; }
    std::vector<std::string> args = {"--retest", tree.path("alt.jsonl"), "--no-history"};
    args.insert(args.end(), row.folder.begin(), row.folder.end());
    const ProcessResult r = run_with(args);
    EXPECT_EQ(r.exit_status, row.status) << r.err;
    // No run: no window, no report.
    EXPECT_EQ(r.err.find("Leses oder lasses"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Pfad="), std::string::npos) << r.out;
    EXPECT_NE((row.status == 0 ? r.out : r.err).find(row.says), std::string::npos)
        << r.out << r.err;
  }
  // One file for two of the run's files: refused before anything is written, so the earlier
  // run's records stay as they were.
  { std::ofstream(tree.path("alt.jsonl"), std::ios::binary) << rows[0].text; }
  ASSERT_EQ(symlink("alt.jsonl", tree.path("auch.jsonl").c_str()), 0);
  for (const std::vector<std::string>& files :
       {std::vector<std::string>{"--retest", tree.path("alt.jsonl"), "--json",
                                 tree.path("alt.jsonl")},
        {"--retest", tree.path("auch.jsonl"), "--json", tree.path("alt.jsonl")},
        {"--report", tree.path("neu"), "--json", tree.path("neu"), start}}) {
    SCOPED_TRACE(::testing::PrintToString(files));
    std::vector<std::string> args = files;
    args.insert(args.begin(), "--no-history");
    const ProcessResult r = run_with(args);
    EXPECT_EQ(r.exit_status, 64) << r.err;
    EXPECT_NE(r.err.find("nennen dieselbe Datei"), std::string::npos) << r.err;
    EXPECT_EQ(read_whole(tree.path("alt.jsonl")), rows[0].text);
    EXPECT_FALSE(std::filesystem::exists(tree.path("neu")));
  }
  // A folder is no JSON Lines file, and is not taken for an empty one.
  const ProcessResult r = run_with({"--retest", tree.path("daten"), "--no-history"});
  EXPECT_EQ(r.exit_status, 64) << r.err;
  EXPECT_NE(r.err.find(tree.path("daten") + " ist ein Verzeichnis."), std::string::npos) << r.err;
}

}  // namespace
}  // namespace scanwerk::faultfs
