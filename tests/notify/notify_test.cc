// The notice at the end of a run reaches a real session bus: a dbus-daemon of the test's own on
// a private address, with a notification service of the test's own that records what it is
// sent and clicks or closes the notice on request. The notifier is the real program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faultfs/fixture.h"
#include "notify/notification_bus.h"
#include "platform/notify/notice.h"

extern char** environ;

namespace scanwerk {
namespace {

using namespace std::chrono_literals;
using notify_testing::eventually;
using notify_testing::NotificationBus;
using notify_testing::read_file;
using notify_testing::Received;

// The notifier's exit, at most 10 s away; -1 when it is still running.
int exit_of(pid_t pid) {
  int status = 0;
  if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A stand-in for xdg-open on PATH that writes down what it was asked to open.
class OpenRecorder {
 public:
  explicit OpenRecorder(const std::string& folder) : log_(folder + "/opened") {
    const std::string bin = folder + "/bin";
    mkdir(bin.c_str(), 0755);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_ << "'\n";
    chmod((bin + "/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    setenv("PATH", (bin + ":" + old_path_).c_str(), 1);
  }
  ~OpenRecorder() { setenv("PATH", old_path_.c_str(), 1); }
  std::string opened() const { return read_file(log_); }

 private:
  std::string log_;
  std::string old_path_;
};

TEST(Notice, TellsTheFolderTheErrorsAndTheReport) {
  const Notice errors = end_of_run_notice("/media/archiv", 3, false, "/home/u/bericht.txt");
  EXPECT_EQ(errors.title, "Scanwerk: Fehler beim Testlesen");
  EXPECT_EQ(errors.body, "Ordner: /media/archiv\nFehler: 3\nBericht: /home/u/bericht.txt");
  EXPECT_EQ(errors.report_path, "/home/u/bericht.txt");
  const Notice stopped = end_of_run_notice("/media/archiv", 0, true, "");
  EXPECT_EQ(stopped.title, "Scanwerk: Testlesen abgebrochen");
  EXPECT_EQ(stopped.body, "Ordner: /media/archiv\nFehler: 0");
}

TEST(Notifier, NoBusAddressStartsNothing) {
  EXPECT_EQ(start_notifier(SCANWERK_NOTIFIER, "", end_of_run_notice("/d", 1, false, "/r")), 0);
}

TEST(Notifier, TheNoticeReachesTheBusAndAClickOpensTheReport) {
  NotificationBus bus(false);
  if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon to start a session bus";
  OpenRecorder opener(bus.folder());
  const Notice notice = end_of_run_notice("/media/a <&> b", 2, false, "/state/bericht 1.txt");
  const pid_t pid = start_notifier(SCANWERK_NOTIFIER, bus.address(), notice);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(eventually([&] { return !bus.received().empty(); })) << "no notice arrived";
  const Received got = bus.received().front();
  EXPECT_EQ(got.app, "Scanwerk");
  EXPECT_EQ(got.title, "Scanwerk: Fehler beim Testlesen");
  // A service without markup gets the text as it stands.
  EXPECT_EQ(got.body, "Ordner: /media/a <&> b\nFehler: 2\nBericht: /state/bericht 1.txt");
  EXPECT_EQ(got.actions, (std::vector<std::string>{"default", "Bericht öffnen"}));
  bus.click();
  EXPECT_EQ(exit_of(pid), 0);
  EXPECT_EQ(opener.opened(), "/state/bericht 1.txt\n");
}

TEST(Notifier, AClosedNoticeEndsTheNotifierAndOpensNothing) {
  NotificationBus bus(true);
  if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon to start a session bus";
  OpenRecorder opener(bus.folder());
  const pid_t pid = start_notifier(SCANWERK_NOTIFIER, bus.address(),
                                   end_of_run_notice("/a&b", 1, true, "/state/r.txt"));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(eventually([&] { return !bus.received().empty(); }));
  // A service that shows markup gets the text's markup characters as entities.
  EXPECT_EQ(bus.received().front().body, "Ordner: /a&amp;b\nFehler: 1\nBericht: /state/r.txt");
  bus.close();
  EXPECT_EQ(exit_of(pid), 0);
  EXPECT_EQ(opener.opened(), "");
}

TEST(Notifier, NoServiceOnTheBusEndsTheNotifierWithStatusOne) {
  NotificationBus bus(false);
  if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon to start a session bus";
  // A bus address that names no bus at all.
  const pid_t pid = start_notifier(SCANWERK_NOTIFIER, "unix:path=" + bus.folder() + "/none",
                                   end_of_run_notice("/d", 1, false, "/r"));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(exit_of(pid), 1);
}

// Whole runs of the program, unattended, on the fault filesystem: a run with errors tells its end
// by a notice that names the folder, the errors and the kept report; a clean run, and a run
// without a bus address, send none.
TEST(EndNotice, AnUnattendedRunWithErrorsSendsItsNotice) {
  const char* binary = std::getenv("SCANWERK_BINARY");
  if (binary == nullptr) GTEST_SKIP() << "SCANWERK_BINARY is not set";
  NotificationBus bus(false);
  if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon to start a session bus";
  faultfs::FaultMount fs("file gut.bin size=100000\nfile defekt.bin size=100000 eio=70000-70001\n");
  SKIP_OR_ASSERT_MOUNTED(fs);
  faultfs::FaultMount clean("file gut.bin size=100000\n");
  SKIP_OR_ASSERT_MOUNTED(clean);
  const std::string state = bus.folder() + "/state";
  struct Case {
    const char* name;
    std::string folder;
    std::string bus_address;
    int status;
    bool notice;
  };
  const Case cases[] = {
      {"errors, no bus address", fs.root(), "", 1, false},
      {"no errors", clean.root(), bus.address(), 0, false},
      {"errors", fs.root(), bus.address(), 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const faultfs::ProcessResult run = faultfs::run_process(
        {binary, c.folder},
        {"SCANWERK_UI=terminal", "SCANWERK_HISTORY=on", "XDG_STATE_HOME=" + state,
         "DBUS_SESSION_BUS_ADDRESS=" + c.bus_address},
        std::chrono::milliseconds(60000));
    EXPECT_EQ(run.exit_status, c.status) << run.err;
    if (!c.notice) {
      // The notifier is started before the program ends; what it sends comes at once.
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(bus.received().empty());
      continue;
    }
    ASSERT_TRUE(eventually([&] { return !bus.received().empty(); })) << "no notice arrived";
    const Received got = bus.received().front();
    EXPECT_EQ(got.title, "Scanwerk: Fehler beim Testlesen");
    const std::string kept = state + "/scanwerk/runs/";
    EXPECT_EQ(got.body.substr(0, got.body.find("\nBericht: ") + 10 + kept.size()),
              "Ordner: " + fs.root() + "/\nFehler: 2\nBericht: " + kept)
        << got.body;
    EXPECT_TRUE(got.body.ends_with(".txt")) << got.body;
    EXPECT_EQ(got.actions, (std::vector<std::string>{"default", "Bericht öffnen"}));
    bus.close();
  }
  EXPECT_TRUE(fs.unmount());
  EXPECT_TRUE(clean.unmount());
}

}  // namespace
}  // namespace scanwerk
