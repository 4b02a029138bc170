#include "platform/notify/notice.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <vector>

extern char** environ;

namespace scanwerk {

Notice end_of_run_notice(const std::string& folder, long long errors, bool stopped,
                         const std::string& report_path) {
  Notice notice;
  notice.title = stopped ? "Scanwerk: Testlesen abgebrochen" : "Scanwerk: Fehler beim Testlesen";
  notice.body = "Ordner: " + folder + "\nFehler: " + std::to_string(errors);
  if (!report_path.empty()) notice.body += "\nBericht: " + report_path;
  notice.report_path = report_path;
  return notice;
}

int start_notifier(const std::string& notifier_path, const std::string& bus_address,
                   const Notice& notice) {
  if (bus_address.empty()) return 0;
  if (access(notifier_path.c_str(), X_OK) != 0) return 0;
  // The texts go as arguments, never through a shell.
  std::vector<std::string> args = {notifier_path, notice.title, notice.body, notice.report_path};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: a Ctrl-C or hang-up meant for the run does not take the notice away.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // The notifier holds none of the run's channels: a pipe that reads the run's output ends with
  // the run, not with the notice.
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
  // The environment as it is, with the bus address given.
  std::vector<std::string> variables;
  for (char** v = environ; *v != nullptr; ++v) {
    if (std::string_view(*v).starts_with("DBUS_SESSION_BUS_ADDRESS=")) continue;
    variables.emplace_back(*v);
  }
  variables.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address);
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int result =
      posix_spawn(&pid, notifier_path.c_str(), &files, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  return result == 0 ? pid : 0;
}

std::string notifier_path_for(const std::string& program_path) {
  const std::size_t slash = program_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : program_path.substr(0, slash);
  std::string beside = folder + "/scanwerk-notify";
  if (access(beside.c_str(), X_OK) == 0) return beside;
  return folder + "/../lib/scanwerk/scanwerk-notify";
}

}  // namespace scanwerk
