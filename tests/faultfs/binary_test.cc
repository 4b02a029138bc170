// Whole runs of the real scanwerk binary on the fault filesystem, unattended on the terminal
// front end (standard input /dev/null, every question answered OK): exit status, the report on
// standard output, nothing raw on either output, every file closed, nothing left mounted, and
// every run within its timeout.
#include <string>
#include <vector>

#include "faultfs/fixture.h"
#include "faultfs/whole_run.h"

namespace scanwerk::faultfs {
namespace {

const milliseconds kRunTimeout{180000};

struct BinaryRow {
  const char* name;
  std::string description;
  std::vector<std::string> log;  // the error log of the reading pass, in the report
  int exit_status;
  bool nothing_read = false;  // status text empty: the header line ends with "Pfad="
  // Texts that must appear on standard output (with {root}).
  std::vector<std::string> report_holds = {};
  // Texts that must appear on standard error, where the questions go unattended.
  std::vector<std::string> messages_hold = {};
};

const BinaryRow kRows[] = {
    {"bad byte in the middle, shortfall after it",
     "file f size=1000000 eio=300000-300001\nfile g size=5000\n",
     {"Fehler 'Zugriff nicht möglich' bei Datei {root}/f, 1.000.000/741.952",
      "Es wurden 741.952 bytes nicht gelesen!"},
     1},
    {"unopenable file",
     "file locked size=10 open=EACCES\n",
     {"Fehler 'Datei/Directory nicht gefunden' bei Datei {root}/locked, 10/10",
      "Es wurden 10 bytes nicht gelesen!"},
     1,
     true},
    {"unlistable folder, logged again by the reading pass",
     "file ok size=1\ndir locked opendir=EACCES\ndir broken readdir=EIO\n",
     {"{root}/locked/ ist kein lesbares Verzeichnis!",
      "{root}/broken/ ist kein lesbares Verzeichnis!"},
     1,
     false,
     {},
     // The error question between the passes, answered OK.
     {"2 Scannfehler passiert!\nTrotzdem weitermachen?\n(Daten auch im Clipbrd)"}},
    {"file that delivers half its size",
     "file s size=100000 deliver=50000\n",
     {"Fehler 'Dateiende erreicht' bei Datei {root}/s, 100.000/100.000",
      "Es wurden 100.000 bytes nicht gelesen!"},
     1,
     true},
    {"file of 5 GiB that delivers nothing",
     "file s size=5G deliver=0\n",
     {"Fehler 'Dateiende erreicht' bei Datei {root}/s, 5.368.709.120/5.368.709.120",
      "Es wurden 5.368.709.120 bytes nicht gelesen!"},
     1,
     true},
    {"file grown between the passes",
     "file g sizes=1000,5000\n",
     {"Es wurden -4.000 bytes nicht gelesen!"},
     1},
    {"weird names",
     "file we\\x0aird\\x1b[31m\\xff size=3\n"
     "file c1\\xc2\\x9b31m size=2\n"
     "file esc\\x1b]0;title\\x07/inner size=4\n"
     "file bad\\x1b[2J\\xfe size=7 open=EACCES\n",
     {"Fehler 'Datei/Directory nicht gefunden' bei Datei {root}/bad\\x1B[2J\\xFE, 7/7",
      "Es wurden 7 bytes nicht gelesen!"},
     1,
     false,
     {"4 Dateien, 1 Ordner"}},
    // Slow reads: the run takes long enough for graph steps on the real clock.
    {"slow reads",
     "gen slow count=12 prefix=s size=70000 delay_ms=60\n",
     {},
     0,
     false,
     {"12 Dateien, 1 Ordner", "(840.000 Bytes)"}},
    {"hundred thousand files in one folder",
     "gen many count=100000 prefix=f width=6 size=1\n",
     {},
     0,
     false,
     {"100.000 Dateien, 1 Ordner", "(100.000 Bytes)"}},
    {"multi-GiB file",
     "file huge size=4G+12345 fill=zero\n",
     {},
     0,
     false,
     {"(4.294.979.641 Bytes)"}},
};

TEST(FaultBinary, UnattendedRunsReportEachFault) {
  const std::string binary = scanwerk_binary();
  if (binary.empty()) GTEST_SKIP() << "SCANWERK_BINARY does not name the scanwerk binary";
  for (const BinaryRow& row : kRows) {
    SCOPED_TRACE(row.name);
    FaultMount fs(row.description, FaultMount::Options{.trace = true});
    SKIP_OR_ASSERT_MOUNTED(fs);
    const std::string& root = fs.root();
    ProcessResult r = run_scanwerk(root, kRunTimeout);
    EXPECT_FALSE(r.timed_out) << "killed after " << kRunTimeout.count() << " ms";
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_status, row.exit_status) << r.err;

    // The report: header line, status text, then the error log, each line ending in LF.
    const std::string header = "Scanwerk V11.11.1999, ";
    const std::size_t at = r.out.find(header);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string report = r.out.substr(at);
    const std::string first_line = report.substr(0, report.find('\n'));
    const std::string path_mark = ", Pfad=" + (row.nothing_read ? "" : root + "/");
    EXPECT_EQ(first_line.substr(first_line.size() - std::min(first_line.size(), path_mark.size())),
              path_mark)
        << first_line;
    std::string log;
    ASSERT_TRUE(error_log_of_report(report, "\n", &log));
    EXPECT_EQ(log, numbered_log(row.log, root, "\n"));
    for (const auto& text : row.report_holds) {
      EXPECT_NE(report.find(with_root(text, root)), std::string::npos) << text << " in\n" << report;
    }
    for (const auto& text : row.messages_hold) {
      EXPECT_NE(r.err.find(text), std::string::npos) << text << " in\n" << r.err;
    }
    // The mail question comes exactly when errors were logged.
    EXPECT_EQ(r.err.find("Darf dazu eine EMail an den Programmierer vorbereitet werden?") !=
                  std::string::npos,
              !row.log.empty())
        << r.err;
    EXPECT_TRUE(shows_no_raw_bytes(r.out));
    EXPECT_TRUE(shows_no_raw_bytes(r.err));

    ASSERT_TRUE(fs.unmount());
    EXPECT_TRUE(every_open_closed(fs.trace()));
    EXPECT_FALSE(is_mounted(root));
  }
}

// The error log fills up with the entries of unopenable files deep down (about 3,100 bytes an
// entry): the run still ends with its report, the first entries in it and one line counting the
// rest, exit status 1.
TEST(FaultBinary, FullErrorLogKeepsTheReport) {
  const std::string binary = scanwerk_binary();
  if (binary.empty()) GTEST_SKIP() << "SCANWERK_BINARY does not name the scanwerk binary";
  std::string deep;
  for (int depth = 0; depth < 12; ++depth) deep += std::string(250, 'v') + "/";
  const int kFiles = 1400;
  FaultMount fs("gen " + deep + "bad count=" + std::to_string(kFiles) +
                    " prefix=x width=4 size=1 open=EACCES\n",
                FaultMount::Options{.trace = true});
  SKIP_OR_ASSERT_MOUNTED(fs);
  ProcessResult r = run_scanwerk(fs.root(), kRunTimeout);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_EQ(r.err.find("Unerwarteter Programmfehler"), std::string::npos) << r.err;
  const std::size_t first = r.out.find("\n1. Fehler 'Datei/Directory nicht gefunden' bei Datei " +
                                       fs.root() + "/" + deep + "bad/x0000, 1/1\n");
  EXPECT_NE(first, std::string::npos) << r.out.substr(0, 4000);
  // The kept entries, numbered from 1 without a gap, then the count line: every file and the
  // shortfall entry are counted.
  std::size_t kept = 0;
  std::size_t at = first + 1;
  while (at < r.out.size() && r.out.compare(at, std::to_string(kept + 1).size() + 2,
                                            std::to_string(kept + 1) + ". ") == 0) {
    ++kept;
    at = r.out.find('\n', at) + 1;
  }
  EXPECT_GT(kept, 1000u);
  const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_EQ(line, "... und " + std::to_string(kFiles + 1 - kept) + " weitere Fehler");
  EXPECT_TRUE(shows_no_raw_bytes(r.out));
  EXPECT_TRUE(shows_no_raw_bytes(r.err));
  ASSERT_TRUE(fs.unmount());
  EXPECT_TRUE(every_open_closed(fs.trace()));
}

}  // namespace
}  // namespace scanwerk::faultfs
