// The scanwerk binary under valgrind memcheck on a fault filesystem with a few bad files: no
// invalid access, no use of undefined memory, no leak, and the run still reports each fault.
#include <string>

#include "faultfs/fixture.h"
#include "faultfs/whole_run.h"

namespace scanwerk::faultfs {
namespace {

TEST(FaultValgrind, RunWithBadFilesIsCleanUnderMemcheck) {
#ifdef SCANWERK_SANITIZED_BUILD
  // GTEST_SKIP returns from the test, so the code below still compiles in a sanitizer build but
  // never runs.
  GTEST_SKIP() << "sanitizer build: valgrind cannot run the sanitizers' binaries";
#endif
  const std::string binary = scanwerk_binary();
  if (binary.empty()) GTEST_SKIP() << "SCANWERK_BINARY does not name the scanwerk binary";
  ProcessResult probe = run_process({"valgrind", "--version"}, {}, milliseconds(30000));
  if (probe.exit_status != 0) GTEST_SKIP() << "valgrind is not installed: " << probe.err;

  FaultMount fs(
      "file good size=200000\n"
      "file bad size=300000 eio=100000-100001\n"
      "file locked size=10 open=EACCES\n"
      "dir  closed opendir=EACCES\n"
      "file grown sizes=10,20\n"
      "file we\\x0aird\\x1b[31m\\xff size=3\n");
  SKIP_OR_ASSERT_MOUNTED(fs);
  // Without --error-exitcode valgrind passes on the program's own status, and a finding would look
  // like the expected 1.
  ProcessResult r = run_scanwerk(
      fs.root(), milliseconds(240000),
      {"valgrind", "--error-exitcode=99", "--leak-check=full", "--track-fds=no", "--quiet"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 1) << "99 is a memcheck finding:\n" << r.err;
  const std::string& root = fs.root();
  std::string log;
  const std::size_t at = r.out.find("Scanwerk V11.11.1999, ");
  // Must stop the test here: substr with npos would throw.
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_TRUE(error_log_of_report(r.out.substr(at), "\n", &log));
  // The last entry is a balance over the whole tree, not the sum of the entries above. Of "bad",
  // 300,000 - 235,488 = 64,512 bytes count as read, short of the bad byte 100,000. The 10 bytes
  // missing from "locked" are offset by "grown", counted as 10 and read as 20: 500,023 counted -
  // 264,535 read = 235,488.
  EXPECT_EQ(log,
            numbered_log({"Fehler 'Zugriff nicht möglich' bei Datei {root}/bad, 300.000/235.488",
                          "Fehler 'Datei/Directory nicht gefunden' bei Datei {root}/locked, 10/10",
                          "{root}/closed/ ist kein lesbares Verzeichnis!",
                          "Es wurden 235.488 bytes nicht gelesen!"},
                         root, "\n"));
  EXPECT_TRUE(fs.unmount());
}

}  // namespace
}  // namespace scanwerk::faultfs
