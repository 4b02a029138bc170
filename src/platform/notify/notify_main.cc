// scanwerk-notify TITLE BODY REPORT: sends one desktop notification to the session bus's
// notification service (org.freedesktop.Notifications) and stays until it is clicked, closed,
// or the bus goes away, at most a day. A click on a notice with a REPORT opens that file with
// xdg-open. Started by the program at the end of a run (notice.h); exit status 0 when the notice
// was delivered, 1 when there is no bus or no notification service.
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr std::uint64_t kLongestWaitUs = std::uint64_t{24} * 3600 * 1000000;

struct Waiting {
  std::uint32_t id = 0;
  bool clicked = false;
  bool closed = false;
};

// Servers that show markup take "&", "<" and ">" as markup: those are written as entities.
std::string as_markup(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

bool server_shows_markup(sd_bus* bus) {
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  bool markup = false;
  if (sd_bus_call_method(bus, kService, kPath, kInterface, "GetCapabilities", &error, &reply, "") >=
      0) {
    char** capabilities = nullptr;
    if (sd_bus_message_read_strv(reply, &capabilities) >= 0 && capabilities != nullptr) {
      for (char** c = capabilities; *c != nullptr; ++c) {
        if (std::string(*c) == "body-markup") markup = true;
        std::free(*c);
      }
      std::free(capabilities);
    }
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return markup;
}

int on_action(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* waiting = static_cast<Waiting*>(data);
  std::uint32_t id = 0;
  const char* key = nullptr;
  if (sd_bus_message_read(message, "us", &id, &key) >= 0 && id == waiting->id &&
      std::string(key) == "default") {
    waiting->clicked = true;
  }
  return 0;
}

int on_closed(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* waiting = static_cast<Waiting*>(data);
  std::uint32_t id = 0;
  std::uint32_t reason = 0;
  if (sd_bus_message_read(message, "uu", &id, &reason) >= 0 && id == waiting->id) {
    waiting->closed = true;
  }
  return 0;
}

// Sends the notice; its number, or 0 when the service did not take it.
std::uint32_t send_notice(sd_bus* bus, const std::string& title, const std::string& body,
                          bool offer_report) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::uint32_t id = 0;
  const std::string shown = server_shows_markup(bus) ? as_markup(body) : body;
  bool built =
      sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, "Notify") >= 0 &&
      sd_bus_message_append(call, "susss", "Scanwerk", 0u, "scanwerk", title.c_str(),
                            shown.c_str()) >= 0;
  if (built) {
    built = offer_report ? sd_bus_message_append(call, "as", 2, "default", "Bericht öffnen") >= 0
                         : sd_bus_message_append(call, "as", 0) >= 0;
  }
  built = built && sd_bus_message_append(call, "a{sv}", 2, "desktop-entry", "s", "scanwerk",
                                         "urgency", "y", std::uint8_t{1}) >= 0;
  built = built && sd_bus_message_append(call, "i", -1) >= 0;
  if (built && sd_bus_call(bus, call, 0, &error, &reply) >= 0) {
    if (sd_bus_message_read(reply, "u", &id) < 0) id = 0;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return id;
}

void open_report(const std::string& path) {
  std::vector<std::string> args = {"xdg-open", path};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: scanwerk-notify TITLE BODY REPORT\n", stderr);
    return 64;
  }
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return 1;
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return 1;
  if (sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return 1;
  }
  const std::string report = argv[3];
  Waiting waiting;
  // The signals are watched before the notice is sent, so that none can come in between.
  sd_bus_match_signal(bus, nullptr, nullptr, kPath, kInterface, "ActionInvoked", on_action,
                      &waiting);
  sd_bus_match_signal(bus, nullptr, nullptr, kPath, kInterface, "NotificationClosed", on_closed,
                      &waiting);
  waiting.id = send_notice(bus, argv[1], argv[2], !report.empty());
  if (waiting.id == 0) {
    sd_bus_flush_close_unref(bus);
    return 1;
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const std::uint64_t start_us =
      std::uint64_t(start.tv_sec) * 1000000 + std::uint64_t(start.tv_nsec) / 1000;
  // Nothing to wait for without a report to open.
  while (!report.empty() && !waiting.clicked && !waiting.closed) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) break;  // the bus went away
    if (processed > 0) continue;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t now_us =
        std::uint64_t(now.tv_sec) * 1000000 + std::uint64_t(now.tv_nsec) / 1000;
    if (now_us - start_us >= kLongestWaitUs) break;
    if (sd_bus_wait(bus, kLongestWaitUs - (now_us - start_us)) < 0) break;
  }
  sd_bus_flush_close_unref(bus);
  if (waiting.clicked) open_report(report);
  return 0;
}
