// The stopping signals on the real binary, unattended on the fault filesystem: the first SIGINT,
// SIGTERM or SIGHUP stops the reading pass (or the counting pass) and the report follows (exit
// status 3); a second one ends the program by the signal itself, with the entries logged so far
// already on standard error; a second SIGTERM ends a read that waits in the kernel's queue for
// a daemon busy with another reader; and the first one ends a listing that never ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faultfs/fixture.h"
#include "faultfs/whole_run.h"
#include "platform/exit_status.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace scanwerk::faultfs {
namespace {

using std::chrono::seconds;

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A line of /proc/<pid>/status, e.g. "ShdPnd".
std::string status_field(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
  }
  return "";
}

// True once no signal waits to be taken by the process (its shared pending set is empty).
bool no_signal_pending(pid_t pid) {
  const std::string pending = status_field(pid, "ShdPnd");
  return !pending.empty() && pending.find_first_not_of("0\t ") == std::string::npos;
}

std::string wait_channel(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
  std::string channel;
  std::getline(in, channel);
  return channel;
}

// The binary, unattended, standard output and error into files.
class LiveRun {
 public:
  explicit LiveRun(const std::string& folder, const std::vector<std::string>& options = {}) {
    testing::Spawn how;
    how.argv = {scanwerk_binary()};
    how.argv.insert(how.argv.end(), options.begin(), options.end());
    how.argv.push_back(folder);
    how.environment = testing::environment_with({{"SCANWERK_UI", "terminal"},
                                                 {"SCANWERK_MAINTAINER", "wartung@example.org"},
                                                 {"LANG", "C.UTF-8"},
                                                 {"TERM", "dumb"},
                                                 {"DISPLAY", testing::kUnset},
                                                 {"WAYLAND_DISPLAY", testing::kUnset}});
    const int out = ::open(outputs_.path("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int err = ::open(outputs_.path("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    how.out = out;
    how.err = err;
    how.own_process_group = true;
    how.default_signals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    pid_ = testing::spawn(how);
    ::close(out);
    ::close(err);
  }
  ~LiveRun() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      testing::wait_exit(pid_);
    }
  }
  pid_t pid() const { return pid_; }
  std::string out() const { return file_text(outputs_.path("out")); }
  std::string err() const { return file_text(outputs_.path("err")); }
  bool err_holds(const std::string& text) const {
    return testing::eventually([&] { return err().find(text) != std::string::npos; }, seconds(60));
  }
  // The exit status, 128 + the signal that ended it, or -1 when it still runs after `limit`.
  int finish(std::chrono::milliseconds limit) {
    const std::optional<int> status = testing::wait_exit(pid_, limit);
    if (!status) return -1;
    ended_ = true;
    return *status;
  }

 private:
  testing::TempTree outputs_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

TEST(FaultSignals, FirstStopsWithTheReportSecondEndsByTheSignal) {
  if (scanwerk_binary().empty()) GTEST_SKIP() << "SCANWERK_BINARY does not name the binary";
  struct Row {
    const char* name;
    int signal;
    bool twice;
  };
  const Row rows[] = {
      {"SIGINT once", SIGINT, false},   {"SIGTERM once", SIGTERM, false},
      {"SIGHUP once", SIGHUP, false},   {"SIGINT twice", SIGINT, true},
      {"SIGTERM twice", SIGTERM, true}, {"SIGHUP twice", SIGHUP, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Two bad files, then one that reads slowly: each request waits 300 ms.
    FaultMount fs(
        "file a size=10 open=EACCES\nfile b size=20 open=EACCES\n"
        "file slow size=1G fill=zero delay_ms=300\n");
    SKIP_OR_ASSERT_MOUNTED(fs);
    LiveRun run(fs.root());
    ASSERT_GT(run.pid(), 0);
    // Each entry is on standard error as soon as it is logged, in order.
    const std::string first =
        "1. Fehler 'Datei/Directory nicht gefunden' bei Datei " + fs.root() + "/a, 10/10\n";
    const std::string second =
        "2. Fehler 'Datei/Directory nicht gefunden' bei Datei " + fs.root() + "/b, 20/20\n";
    ASSERT_TRUE(run.err_holds(first + second)) << run.err();
    ASSERT_TRUE(run.err_holds(fs.root() + "/slow")) << "the reading pass on the slow file";
    ASSERT_EQ(::kill(run.pid(), row.signal), 0);
    if (row.twice) {
      ASSERT_TRUE(testing::eventually([&] { return no_signal_pending(run.pid()); }));
      ASSERT_EQ(::kill(run.pid(), row.signal), 0);
      EXPECT_EQ(run.finish(seconds(10)), 128 + row.signal) << run.err();
      EXPECT_EQ(run.out(), "") << "no report after the second signal";
      // A run ended by force has left its list.
      EXPECT_NE(run.err().find(first + second), std::string::npos);
    } else {
      EXPECT_EQ(run.finish(seconds(30)), kExitStopped) << run.err();
      const std::string out = run.out();
      EXPECT_EQ(out.rfind("Scanwerk V11.11.1999, ", 0), 0u) << out;
      EXPECT_NE(out.find("\n1. Fehler 'Datei/Directory nicht gefunden' bei Datei " + fs.root() +
                         "/a, 10/10\n2. "),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("bytes nicht gelesen!\n\n"), std::string::npos) << out;
    }
    ASSERT_TRUE(fs.unmount());
  }
}

// A folder that lists without end, far below the listing's bound of ten million entries: the
// first SIGTERM ends the listing as it ends a read, and the run ends stopped with its report.
TEST(FaultSignals, FirstSigtermEndsAListingThatNeverEnds) {
  if (scanwerk_binary().empty()) GTEST_SKIP() << "SCANWERK_BINARY does not name the binary";
  FaultMount fs("file a size=1000\ngen endless count=endless prefix=n\n",
                FaultMount::Options{.trace = true});
  SKIP_OR_ASSERT_MOUNTED(fs);
  LiveRun run(fs.root());
  ASSERT_GT(run.pid(), 0);
  const auto requests = [&] {
    const std::string trace = fs.trace();
    std::size_t count = 0;
    for (std::size_t at = trace.find("readdir /endless "); at != std::string::npos;
         at = trace.find("readdir /endless ", at + 1)) {
      ++count;
    }
    return count;
  };
  ASSERT_TRUE(testing::eventually([&] { return requests() >= 10; }, seconds(60)))
      << "the endless folder is listed";
  ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
  EXPECT_EQ(run.finish(seconds(30)), kExitStopped) << run.err();
  const std::string out = run.out();
  EXPECT_EQ(out.rfind("Scanwerk V11.11.1999, ", 0), 0u) << out;
  EXPECT_NE(out.find("\n1. Es wurden 1.000 bytes nicht gelesen!\n"), std::string::npos) << out;
  ASSERT_TRUE(fs.unmount());
}

// A stop in the counting pass, which no graph step watches, ends it as a stop ends the reading
// pass: the walk stops, nothing is read, the outcome and the report follow (exit status 3).
TEST(FaultSignals, AStopInTheCountingPassEndsTheRunWithItsReport) {
  if (scanwerk_binary().empty()) GTEST_SKIP() << "SCANWERK_BINARY does not name the binary";
  // Half a million folders in folders of 10,000: the counting pass takes far longer than the
  // test waits, each listing a short while.
  std::string description = "file a size=10\n";
  for (int i = 0; i < 50; ++i) {
    description += "gen viele" + std::to_string(i) + " count=10000 kind=dir width=5\n";
  }
  FaultMount fs(description);
  SKIP_OR_ASSERT_MOUNTED(fs);
  testing::TempTree place;
  const std::string log = place.path("lauf.jsonl");
  LiveRun run(fs.root(), {"--json", log, "--no-history"});
  ASSERT_GT(run.pid(), 0);
  // Well into the counting pass: a folder of the second level shown.
  ASSERT_TRUE(testing::eventually(
      [&] {
        const std::string err = run.err();
        const std::size_t first = err.find("scanne " + fs.root() + "/viele");
        return first != std::string::npos && err.find("scanne ", first + 1) != std::string::npos;
      },
      seconds(60)))
      << run.err();
  ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
  EXPECT_EQ(run.finish(seconds(30)), kExitStopped) << run.err();
  const std::string out = run.out();
  EXPECT_EQ(out.rfind("Scanwerk V11.11.1999, ", 0), 0u) << out;
  // No status text (nothing was read), the shortfall of what the counting pass had found.
  EXPECT_TRUE(out.ends_with(", Pfad=\n1. Es wurden 10 bytes nicht gelesen!\n\n")) << out;
  // No reading pass, no reading time.
  const std::string records = file_text(log);
  EXPECT_NE(records.find(R"("bytes_read":0,)"), std::string::npos) << records;
  EXPECT_NE(records.find(R"("reading_ms":null,)"), std::string::npos) << records;
  ASSERT_TRUE(fs.unmount());
}

// The JSON Lines are on disk as the run goes: a run waiting on a slow file has written its run
// record and its entries; stopped by SIGTERM, its end record says so.
TEST(FaultSignals, JsonLinesAreWrittenAsTheRunGoesAndTheEndSaysWhatStoppedIt) {
  if (scanwerk_binary().empty()) GTEST_SKIP() << "SCANWERK_BINARY does not name the binary";
  FaultMount fs("file a size=10 open=EACCES\nfile slow size=1G fill=zero delay_ms=300\n");
  SKIP_OR_ASSERT_MOUNTED(fs);
  testing::TempTree place;
  const std::string log = place.path("lauf.jsonl");
  LiveRun run(fs.root(), {"--json", log, "--no-history"});
  ASSERT_GT(run.pid(), 0);
  ASSERT_TRUE(run.err_holds(fs.root() + "/slow")) << "the reading pass on the slow file";
  const auto lines = [&] {
    std::vector<std::string> found;
    std::istringstream text(file_text(log));
    for (std::string line; std::getline(text, line);) found.push_back(line);
    return found;
  };
  ASSERT_TRUE(testing::eventually([&] { return lines().size() == 2; })) << file_text(log);
  EXPECT_EQ(lines()[0].rfind(R"({"record":"run",)", 0), 0u) << lines()[0];
  EXPECT_NE(lines()[1].find(R"("errno_name":"EACCES")"), std::string::npos) << lines()[1];
  ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
  EXPECT_EQ(run.finish(seconds(30)), kExitStopped) << run.err();
  const std::string end = lines().back();
  EXPECT_NE(end.find(R"("stopped":true,"stopped_by":"signal","exit_status":3})"), std::string::npos)
      << end;
  ASSERT_TRUE(fs.unmount());
}

// A read that waits in the kernel's queue, not yet taken by the single-threaded daemon, which is
// busy with another reader's slow request: the first SIGTERM cannot end that wait (the read goes
// on once the daemon takes it), the second ends the program at once. The other reader's request
// waits long enough that no load makes it end first; once the program has ended, SIGUSR1 ends
// the daemon's wait. The files are opened
// without FLUSH, which would hold the exit until the daemon answers it.
TEST(FaultSignals, SecondSigtermEndsAReadWaitingInTheQueue) {
  if (scanwerk_binary().empty()) GTEST_SKIP() << "SCANWERK_BINARY does not name the binary";
  FaultMount fs("file data size=100G fill=zero\nfile busy size=1M delay_ms=30000\n",
                FaultMount::Options{.noflush = true});
  SKIP_OR_ASSERT_MOUNTED(fs);
  LiveRun run(fs.root());
  ASSERT_GT(run.pid(), 0);
  ASSERT_TRUE(run.err_holds(fs.root() + "/data")) << "the reading pass on the big file";

  // The other reader: its request keeps the daemon asleep for 30 s.
  std::thread other([&] {
    const int fd = ::open(fs.path("busy").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char byte = 0;
    const ssize_t ignored = ::read(fd, &byte, 1);
    (void)ignored;
    ::close(fd);
  });
  // The daemon sleeps in the other reader's request, and the program waits for its own.
  const bool queued = testing::eventually(
      [&] {
        return wait_channel(fs.daemon_pid()).find("nanosleep") != std::string::npos &&
               wait_channel(run.pid()).find("request_wait_answer") != std::string::npos;
      },
      seconds(20));
  EXPECT_TRUE(queued) << "daemon: " << wait_channel(fs.daemon_pid())
                      << ", program: " << wait_channel(run.pid());
  ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
  ASSERT_TRUE(testing::eventually([&] { return no_signal_pending(run.pid()); }));
  EXPECT_EQ(run.finish(std::chrono::milliseconds(500)), -1) << "the first one only stops";
  ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
  EXPECT_EQ(run.finish(seconds(5)), 128 + SIGTERM) << "the second ends the waiting read";
  // Proven; the daemon need not sleep out the other reader's 30 s.
  ::kill(fs.daemon_pid(), SIGUSR1);
  other.join();
  ASSERT_TRUE(fs.unmount());
}

}  // namespace
}  // namespace scanwerk::faultfs
