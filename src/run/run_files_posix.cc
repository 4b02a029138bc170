// The run's files: the report file, the JSON Lines, the history. POSIX: the files are made with
// open(O_EXCL | O_NOFOLLOW) under a temporary name beside their own and renamed into place, and
// the medium's names come from /proc/self/mountinfo, /dev/disk and /sys.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "errors/error_log.h"
#include "platform/exit_status.h"
#include "platform/stop_signals.h"
#include "run/los.h"
#include "run/run_files.h"
#include "text/escape.h"
#include "text/utf8.h"

namespace scanwerk {

namespace {

using Json = nlohmann::ordered_json;

// A line for standard error, safe to show.
void say(const std::string& text) {
  const std::string line = "Scanwerk: " + visible_lines(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool valid_utf8(std::string_view text) {
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_at(text, i, code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(v >> shift) & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += kDigits[(v >> 18) & 0x3F];
    out += kDigits[(v >> 12) & 0x3F];
    out += rest == 2 ? kDigits[(v >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

// A path in a record: as it is when it is UTF-8, else its shown form and its bytes.
void put_path(Json& record, const char* key, const std::string& path) {
  if (valid_utf8(path)) {
    record[key] = path;
    return;
  }
  record[key] = visible_text(path);
  record[std::string(key) + "_base64"] = base64(path);
}

Json number_or_null(std::int64_t value) {
  return value < 0 ? Json(nullptr) : Json(value);
}

const char* kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::file:
      return "file";
    case EntryKind::folder:
      return "folder";
    case EntryKind::shortfall:
      return "shortfall";
    case EntryKind::more:
      break;
  }
  return "more";
}

std::string record_line(const Json& record) {
  return record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The local time as ISO 8601 with its offset from UTC ("2027-01-02T11:58:14+01:00").
std::string iso_time(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[40];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return {};
  // "+0100" becomes "+01:00"; built by appending, as GCC 12 warns falsely (-Wrestrict) of an
  // insert into the middle.
  const std::string_view whole = text;
  if (whole.size() < 5) return std::string(whole);
  std::string result(whole.substr(0, whole.size() - 2));
  result += ':';
  result += whole.substr(whole.size() - 2);
  return result;
}

// The first line of a small system file, without surrounding blanks; empty when unreadable.
std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
}

// udev's names under /dev/disk escape bytes as \xHH.
std::string udev_unescaped(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
        hex_value(name[i + 2]) >= 0 && hex_value(name[i + 3]) >= 0) {
      out += static_cast<char>(hex_value(name[i + 2]) * 16 + hex_value(name[i + 3]));
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

// The name in /dev/disk/<folder> (below `disks`) that stands for the block device `device`;
// empty when none.
std::string disk_name(const char* folder, dev_t device, const std::string& disks = "/dev/disk") {
  const std::string base = disks + "/" + folder + "/";
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return {};
  std::string found;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat info;
    if (stat((base + entry->d_name).c_str(), &info) == 0 && S_ISBLK(info.st_mode) &&
        info.st_rdev == device) {
      found = udev_unescaped(entry->d_name);
      break;
    }
  }
  closedir(dir);
  return found;
}

// A field of /proc/self/mountinfo with its octal escapes (\040) undone.
std::string mount_field(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// What the system tells of the filesystem and the device that hold `folder`.
Json medium_of(const std::string& folder, dev_t device) {
  Json filesystem = {{"type", nullptr}, {"source", nullptr}, {"uuid", nullptr}, {"label", nullptr}};
  Json disk = {{"name", nullptr}, {"model", nullptr}, {"serial", nullptr}};
  const std::string numbers = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  // The mount of that device whose mount point is the longest beginning of the folder.
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  std::size_t best = 0;
  bool any = false;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers_here, root, point;
    fields >> id >> parent >> numbers_here >> root >> point;
    if (numbers_here != numbers) continue;
    const std::size_t separator = line.find(" - ");
    if (separator == std::string::npos) continue;
    std::istringstream tail(line.substr(separator + 3));
    std::string type, source;
    tail >> type >> source;
    const std::string mount_point = mount_field(point);
    const bool prefix = folder.compare(0, mount_point.size(), mount_point) == 0;
    if (!any || (prefix && mount_point.size() > best)) {
      filesystem["type"] = type;
      put_path(filesystem, "source", mount_field(source));
      best = prefix ? mount_point.size() : 0;
      any = true;
    }
  }
  if (const std::string uuid = disk_name("by-uuid", device); !uuid.empty()) {
    filesystem["uuid"] = uuid;
  }
  if (const std::string label = disk_name("by-label", device); !label.empty()) {
    put_path(filesystem, "label", label);
  }
  char resolved[4096];
  const std::string sys = "/sys/dev/block/" + numbers;
  if (realpath(sys.c_str(), resolved) != nullptr) {
    const std::string at = resolved;
    disk["name"] = at.substr(at.rfind('/') + 1);
    // A partition's model and serial are its disk's, one folder up.
    for (const char* key : {"model", "serial"}) {
      for (const std::string& candidate :
           {at + "/device/" + key, at + "/../device/" + key, at + "/" + key, at + "/../" + key}) {
        const std::string value = first_line(candidate);
        if (!value.empty()) {
          put_path(disk, key, value);
          break;
        }
      }
    }
  }
  return Json{{"filesystem", filesystem}, {"device", disk}};
}

// A file made under a temporary name beside its own (O_CREAT | O_EXCL | O_NOFOLLOW: nothing
// there is written through or replaced) and renamed into place when `publish` is called; an
// existing file of that name is replaced only then. Unpublished, the temporary file goes again.
class KeptFile {
 public:
  KeptFile() = default;
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;
  ~KeptFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!published_ && !temporary_.empty()) ::unlinkat(folder_fd_, temporary_.c_str(), 0);
    if (folder_fd_ >= 0) ::close(folder_fd_);
  }

  // False and `problem` set when the temporary file cannot be made. The folder is held from
  // here on, so that the rename lands beside the temporary file whatever the current folder.
  bool create(const std::string& target, std::string& problem) {
    target_ = target;
    const std::size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    name_ = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..") {
      problem = visible_text(target) + " nennt keine Datei.";
      return false;
    }
    folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) {
      problem = visible_text(target) +
                " kann nicht angelegt werden: " + std::generic_category().message(errno);
      return false;
    }
    struct stat info;
    if (fstatat(folder_fd_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode)) {
      problem = visible_text(target) + " ist ein Verzeichnis.";
      return false;
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
      const std::string temporary = "." + name_ + "." + suffix + ".tmp";
      fd_ = ::openat(folder_fd_, temporary.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        temporary_ = temporary;
        return true;
      }
      if (errno != EEXIST) break;
    }
    problem = visible_text(target) +
              " kann nicht angelegt werden: " + std::generic_category().message(errno);
    return false;
  }

  bool write(std::string_view bytes) {
    if (fd_ < 0) return false;
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  // Gives the file its own name; a file of that name is replaced (a link there, not its target).
  bool publish() {
    if (published_ || temporary_.empty()) return published_;
    if (::renameat(folder_fd_, temporary_.c_str(), folder_fd_, name_.c_str()) != 0) return false;
    published_ = true;
    return true;
  }

  // Closes the file; false when what was written could not be kept.
  bool finish() {
    if (fd_ < 0) return true;
    const bool kept = ::close(fd_) == 0;
    fd_ = -1;
    return kept;
  }

  const std::string& target() const { return target_; }

 private:
  int folder_fd_ = -1;
  int fd_ = -1;
  std::string target_;
  std::string name_;
  std::string temporary_;
  bool published_ = false;
};

// One report file and one JSON Lines file of a run, either of them absent.
struct FilePair {
  std::unique_ptr<KeptFile> report;
  std::unique_ptr<KeptFile> json;
  bool report_written = false;
  std::string where;  // for the messages: "--report" or the history
};

// The folder's device, and the device of the nearest existing folder at or above `path`.
bool device_of(const std::string& path, dev_t& device) {
  std::string at = path;
  for (;;) {
    struct stat info;
    if (stat(at.empty() ? "/" : at.c_str(), &info) == 0) {
      device = info.st_dev;
      return true;
    }
    if (at.empty() || at == "/") return false;
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    const std::size_t slash = at.rfind('/');
    if (slash == std::string::npos) return false;
    at.resize(slash == 0 ? 1 : slash);
  }
}

// Makes the folder and what is missing above it, each new one for its owner alone.
bool make_folders(const std::string& path) {
  std::size_t at = 1;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(0, end);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    at = end + 1;
  }
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The history's names: "<YYYYmmdd-HHMMSS>_<folder>" with ".txt" and ".jsonl".
bool history_name(const std::string& name) {
  if (name.size() < 16 || name[8] != '-' || name[15] != '_') return false;
  for (std::size_t i = 0; i < 15; ++i) {
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
  }
  return name.ends_with(".txt") || name.ends_with(".jsonl");
}

// Takes the oldest runs out of the history until it holds at most kHistoryRuns runs and
// kHistoryBytes bytes; the run `keep` stays. Runs go by the start time in their names, runs of
// one second (named "-2", "-3" ... "-10" after the first) by when their files were written.
void prune_history(const std::string& folder, const std::string& keep) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  struct KeptRun {
    std::uintmax_t bytes = 0;
    std::vector<std::string> paths;
    std::int64_t written_ns = 0;  // the earliest modification time of its files
  };
  std::map<std::string, KeptRun> runs;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!history_name(name)) continue;
    struct stat info;
    const std::string path = folder + "/" + name;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    KeptRun& run = runs[name.substr(0, name.rfind('.'))];
    const std::int64_t written_ns =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    if (run.paths.empty() || written_ns < run.written_ns) run.written_ns = written_ns;
    run.bytes += static_cast<std::uintmax_t>(info.st_size);
    run.paths.push_back(path);
  }
  closedir(dir);
  std::vector<std::pair<const std::string, KeptRun>*> oldest_first;
  std::uintmax_t bytes = 0;
  for (auto& run : runs) {
    bytes += run.second.bytes;
    oldest_first.push_back(&run);
  }
  std::sort(oldest_first.begin(), oldest_first.end(), [](const auto* a, const auto* b) {
    const std::string_view second_a = std::string_view(a->first).substr(0, 15);
    const std::string_view second_b = std::string_view(b->first).substr(0, 15);
    if (second_a != second_b) return second_a < second_b;
    if (a->second.written_ns != b->second.written_ns) {
      return a->second.written_ns < b->second.written_ns;
    }
    return a->first < b->first;
  });
  std::size_t count = runs.size();
  for (const auto* run : oldest_first) {
    if (count <= kHistoryRuns && bytes <= kHistoryBytes) break;
    if (run->first == keep) continue;
    for (const std::string& path : run->second.paths) ::unlink(path.c_str());
    --count;
    bytes -= run->second.bytes;
  }
}

Json entry_json(const RunState& state, std::int64_t number, const std::string& text,
                const EntryFacts& facts);

class RunFiles final : public RunRecorder {
 public:
  RunFiles(std::string history, std::string retest_of, std::function<bool()> tell_where)
      : history_folder_(std::move(history)),
        retest_of_(std::move(retest_of)),
        tell_where_(std::move(tell_where)) {}

  bool ask_for(const RunFilesPlan& plan, std::string& problem) {
    if (plan.report_file) {
      given_.report = std::make_unique<KeptFile>();
      if (!given_.report->create(*plan.report_file, problem)) return false;
    }
    if (plan.json_file) {
      given_.json = std::make_unique<KeptFile>();
      if (!given_.json->create(*plan.json_file, problem)) return false;
    }
    return true;
  }

  void run_started(const RunState& state) override {
    started_ = true;
    started_at_ = std::chrono::steady_clock::now();
    const std::time_t now = std::time(nullptr);
    const std::string& folder = state.run.start_path;
    dev_t device = 0;
    const bool device_known = device_of(folder, device);
    Json record;
    record["record"] = "run";
    record["format"] = kRunLogFormat;
    record["program"] = "scanwerk";
    record["version"] = state.run.version_text;
    put_path(record, "start_folder", folder);
    record["started"] = iso_time(now);
    if (state.retest.active) {
      put_path(record, "retest_of", retest_of_);
    } else {
      record["retest_of"] = nullptr;
    }
    char host[256] = {};
    record["host"] = gethostname(host, sizeof host - 1) == 0 ? Json(host) : Json(nullptr);
    if (device_known) {
      const Json medium = medium_of(folder, device);
      record["filesystem"] = medium["filesystem"];
      record["device"] = medium["device"];
    }
    if (given_.json) {
      if (!given_.json->publish()) {
        say(given_.json->target() +
            " kann nicht angelegt werden: " + std::generic_category().message(errno));
        given_.json.reset();
      }
    }
    if (!history_folder_.empty()) open_history(folder, device_known, device, now);
    write_record(record);
  }

  void entry_logged(const RunState& state, std::int64_t number, const std::string& text,
                    const EntryFacts& facts) override {
    if (!started_) return;
    if (state.retest.active && state.walk.reading_pass && !facts.path.empty()) {
      failed_again_.insert(facts.path);
    }
    write_record(entry_json(state, number, text, facts));
  }

  void report_made(const std::string& text) override {
    const std::string shown = visible_lines(text);
    for (FilePair* pair : {&given_, &history_}) {
      if (!pair->report || pair->report_written) continue;
      pair->report_written = true;
      if (!pair->report->write(shown) || !pair->report->finish() || !pair->report->publish()) {
        say("Der Bericht konnte nicht nach " + pair->report->target() +
            " geschrieben werden: " + std::generic_category().message(errno));
      }
    }
  }

  void manifest_noted(const std::string& kind, const std::string& path, const std::string& old_hash,
                      const std::string& new_hash, std::int64_t verified_s) override {
    if (!started_) return;
    Json record;
    record["record"] = "manifest";
    record["kind"] = kind;
    put_path(record, "path", path);
    record["old_hash"] = old_hash.empty() ? Json(nullptr) : Json(old_hash);
    record["new_hash"] = new_hash.empty() ? Json(nullptr) : Json(new_hash);
    record["verified"] =
        verified_s > 0 ? Json(iso_time(static_cast<std::time_t>(verified_s))) : Json(nullptr);
    write_record(record);
  }

  std::string kept_report() const override {
    if (!history_.report_written || history_stem_.empty()) return {};
    return history_folder_ + "/" + history_stem_ + ".txt";
  }

  void run_ended(const RunState& state, int exit_status) override {
    if (!started_) return;
    if (state.retest.active) write_retest_outcomes(state);
    Json record;
    record["record"] = "end";
    record["files"] = state.walk.file_count;
    record["folders"] = state.walk.folder_count;
    record["bytes_counted"] = static_cast<std::int64_t>(state.walk.total_bytes);
    record["bytes_read"] = static_cast<std::int64_t>(state.read.bytes_read);
    record["elapsed_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - started_at_)
                               .count();
    // A run that ended before its reading pass has no reading time (the status's clock then
    // counts from the counting pass).
    record["reading_ms"] =
        state.walk.reading_pass ? Json(state.display.elapsed_time_ms) : Json(nullptr);
    record["total_rate_kbs"] = state.display.total_rate_kbs;
    record["errors"] = state.errors.error_count;
    // Cancel at the question after the counting pass stops the run before its reading pass too.
    const bool cancelled = !state.walk.abort && exit_status == kExitStopped;
    record["stopped"] = state.walk.abort || cancelled;
    if (cancelled) {
      record["stopped_by"] = "cancel";
    } else if (!state.walk.abort) {
      record["stopped_by"] = nullptr;
    } else if (stop_signal_count() > 0) {
      record["stopped_by"] = "signal";
    } else {
      record["stopped_by"] = state.walk.stop_event == WindowEvent::kCloseRequest ? "close" : "key";
    }
    record["exit_status"] = exit_status;
    write_record(record);
    for (FilePair* pair : {&given_, &history_}) {
      if (pair->json && !pair->json->finish()) {
        say("Das Protokoll " + pair->json->target() +
            " konnte nicht geschrieben werden: " + std::generic_category().message(errno));
      }
    }
    if (given_.report && !given_.report_written) {
      say("Kein Bericht: " + given_.report->target() + " bleibt, wie es war.");
    }
    if (history_.json) {
      prune_history(history_folder_, history_stem_);
      if (tell_where_ && tell_where_())
        say("Bericht und Protokoll im Verlauf: " + history_folder_ + "/" + history_stem_ +
            (history_.report_written ? ".txt, .jsonl" : ".jsonl"));
    }
  }

 private:
  void write_record(const Json& record) {
    const std::string line = record_line(record);
    for (FilePair* pair : {&given_, &history_}) {
      if (pair->json && !pair->json->write(line)) {
        say("Das Protokoll " + pair->json->target() +
            " konnte nicht geschrieben werden: " + std::generic_category().message(errno));
        pair->json.reset();
      }
    }
  }

  // The history's pair for this run; never on the medium under test, and a folder that cannot
  // be written costs one line.
  void open_history(const std::string& folder, bool device_known, dev_t device, std::time_t now) {
    dev_t history_device = 0;
    if (device_known && device_of(history_folder_, history_device) && history_device == device) {
      say("Kein Verlauf: " + history_folder_ + " liegt auf dem getesteten Datenträger.");
      return;
    }
    if (!make_folders(history_folder_)) {
      say("Kein Verlauf: " + history_folder_ +
          " lässt sich nicht anlegen: " + std::generic_category().message(errno));
      return;
    }
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string problem;
    for (int attempt = 1; attempt < 100; ++attempt) {
      std::string stem = stamp;
      stem += '_';
      stem += folder_name_part(folder);
      if (attempt > 1) {
        stem += '-';
        stem += std::to_string(attempt);
      }
      const std::string base = history_folder_ + "/" + stem;
      struct stat info;
      if (lstat((base + ".jsonl").c_str(), &info) == 0 ||
          lstat((base + ".txt").c_str(), &info) == 0) {
        continue;
      }
      auto json = std::make_unique<KeptFile>();
      auto report = std::make_unique<KeptFile>();
      if (!json->create(base + ".jsonl", problem) || !report->create(base + ".txt", problem) ||
          !json->publish()) {
        say("Kein Verlauf: " + (problem.empty() ? base : problem));
        return;
      }
      history_.json = std::move(json);
      history_.report = std::move(report);
      history_stem_ = stem;
      return;
    }
  }

  // For each earlier failure that did not fail again: read now, gone, or not reached (a stopped
  // re-test, or one that ended before its reading pass).
  void write_retest_outcomes(const RunState& state) {
    for (const RetestTarget& target : state.retest.targets) {
      if (failed_again_.count(target.path) != 0) continue;
      Json record;
      record["record"] = "entry";
      record["pass"] = "read";
      record["number"] = nullptr;
      record["kind"] = target.path.ends_with("/") ? "folder" : "file";
      put_path(record, "path", target.path);
      const bool reached = state.walk.reading_pass && !state.walk.abort;
      record["now"] = target.met ? "read" : (reached ? "gone" : "not_reached");
      write_record(record);
    }
  }

  const std::string history_folder_;
  const std::string retest_of_;
  std::set<std::string> failed_again_;
  FilePair given_;
  FilePair history_;
  std::function<bool()> tell_where_;
  std::string history_stem_;
  bool started_ = false;
  std::chrono::steady_clock::time_point started_at_;
};

}  // namespace

std::string history_folder(const std::optional<std::string>& xdg_state_home,
                           const std::optional<std::string>& home) {
  std::string base;
  // A relative value is to be ignored, as the XDG Base Directory rules say.
  const auto without_final_slashes = [](std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
  };
  if (xdg_state_home && xdg_state_home->starts_with("/")) {
    base = without_final_slashes(*xdg_state_home);
  } else if (home && home->starts_with("/")) {
    base = without_final_slashes(*home) + "/.local/state";
  } else {
    return {};
  }
  return base + "/scanwerk/runs";
}

std::unique_ptr<RunRecorder> make_run_files(const RunFilesPlan& plan, std::string& problem) {
  auto files = std::make_unique<RunFiles>(plan.history_folder, plan.retest_of, plan.tell_where);
  if (!files->ask_for(plan, problem)) return nullptr;
  return files;
}

namespace {

Json entry_json(const RunState& state, std::int64_t number, const std::string& text,
                const EntryFacts& facts) {
  Json record;
  record["record"] = "entry";
  record["pass"] = state.walk.reading_pass ? "read" : "count";
  record["number"] = number;
  record["kind"] = kind_name(facts.kind);
  if (facts.path.empty()) {
    record["path"] = nullptr;
  } else {
    put_path(record, "path", facts.path);
  }
  record["size"] = number_or_null(facts.size_bytes);
  record["bytes_left"] = facts.kind == EntryKind::shortfall ? Json(facts.bytes_left)
                                                            : number_or_null(facts.bytes_left);
  record["error"] = facts.error_number == 0 ? Json(nullptr) : Json(facts.error_number);
  record["error_text"] =
      facts.error_number == 0 ? Json(nullptr) : Json(error_text(facts.error_number));
  record["errno"] = facts.system_error == 0 ? Json(nullptr) : Json(facts.system_error);
  const char* name = facts.system_error == 0 ? nullptr : strerrorname_np(facts.system_error);
  record["errno_name"] = name == nullptr ? Json(nullptr) : Json(name);
  record["offset"] = number_or_null(facts.offset_bytes);
  record["text"] = text;
  if (state.retest.active && state.walk.reading_pass && !facts.path.empty()) {
    // An earlier failure that fails again, or a new one below a folder read again.
    const auto& targets = state.retest.targets;
    const bool earlier = std::any_of(targets.begin(), targets.end(),
                                     [&](const RetestTarget& t) { return t.path == facts.path; });
    record["now"] = earlier ? Json("fails") : Json(nullptr);
  }
  if (facts.readable_bytes >= 0) {
    Json ranges = Json::array();
    for (const auto& [begin, end] : facts.bad_ranges) ranges.push_back(Json::array({begin, end}));
    record["bad_ranges"] = ranges;
    record["readable"] = facts.readable_bytes;
  }
  return record;
}

}  // namespace

std::string entry_record(const RunState& state, std::int64_t number, const std::string& text,
                         const EntryFacts& facts) {
  return entry_json(state, number, text, facts)
      .dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// True when `relative` (below a start folder) steps nowhere else: no empty, "." or ".." name.
bool plain_relative(const std::string& relative) {
  std::size_t start = 0;
  while (start < relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view name(relative.data() + start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    start = end + 1;
  }
  return true;
}

// The raw bytes of a record's path: from its base64 field where it has one.
bool raw_path(const Json& record, const char* key, std::string& path) {
  const std::string encoded_key = std::string(key) + "_base64";
  if (record.contains(encoded_key)) {
    if (!record[encoded_key].is_string()) return false;
    static constexpr std::string_view kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string encoded = record[encoded_key];
    path.clear();
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : encoded) {
      if (c == '=') break;
      const std::size_t value = kDigits.find(c);
      if (value == std::string_view::npos) return false;
      bits = (bits << 6) | static_cast<std::uint32_t>(value);
      held += 6;
      if (held >= 8) {
        held -= 8;
        path += static_cast<char>((bits >> held) & 0xFF);
      }
    }
    return true;
  }
  if (!record.contains(key) || !record[key].is_string()) return false;
  path = record[key];
  return true;
}

}  // namespace

std::optional<RetestFile> load_retest(const std::string& path, std::string& problem) {
  const std::string shown = visible_text(path);
  // A folder opens as a stream that reads nothing, which would pass for an empty file.
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    problem = shown + " ist ein Verzeichnis.";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = shown + " lässt sich nicht lesen: " + std::generic_category().message(errno);
    return std::nullopt;
  }
  RetestFile file;
  file.retest.active = true;
  std::set<std::string> paths;
  std::string line;
  std::size_t number = 0;
  bool ended = false;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = shown + ", Zeile " + std::to_string(number) + ": ";
    if (in.eof()) {
      problem = where + "unvollständig (ohne Zeilenende): der Lauf wurde abgebrochen.";
      return std::nullopt;
    }
    const Json record = Json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object() || !record.contains("record")) {
      problem = where + "kein Datensatz von Scanwerk.";
      return std::nullopt;
    }
    const Json& kind = record["record"];
    if (number == 1) {
      if (kind != "run" || !record.contains("format") || record["format"] != kRunLogFormat ||
          !raw_path(record, "start_folder", file.start_folder) ||
          !file.start_folder.starts_with("/") || !file.start_folder.ends_with("/")) {
        problem = where + "kein run-Datensatz im Format " + std::to_string(kRunLogFormat) + ".";
        return std::nullopt;
      }
      continue;
    }
    if (ended) {
      problem = where + "Datensatz nach dem end-Datensatz.";
      return std::nullopt;
    }
    if (kind == "end") {
      ended = true;
      continue;
    }
    if (kind != "entry") {
      problem = where + "unbekannter Datensatz.";
      return std::nullopt;
    }
    if (record.value("pass", "") != "read") continue;
    // A re-test's own word on an earlier failure that reads now or is gone: nothing to read.
    if (record.contains("now") && (record["now"] == "read" || record["now"] == "gone")) continue;
    const std::string entry_kind = record.value("kind", "");
    if (entry_kind != "file" && entry_kind != "folder") continue;
    std::string target;
    if (!raw_path(record, "path", target)) {
      problem = where + "Eintrag ohne Pfad.";
      return std::nullopt;
    }
    // Only what lies beneath the start folder, named without steps elsewhere, is read again.
    const bool folder = entry_kind == "folder";
    const bool beneath = target.starts_with(file.start_folder) &&
                         (folder ? target.ends_with("/") : !target.ends_with("/"));
    std::string relative = beneath ? target.substr(file.start_folder.size()) : std::string();
    if (folder && !relative.empty()) relative.pop_back();
    if (!beneath || (!relative.empty() && !plain_relative(relative)) ||
        (!folder && relative.empty())) {
      problem = where + visible_text(target) + " liegt nicht unter " +
                visible_text(file.start_folder) + ".";
      return std::nullopt;
    }
    paths.insert(target);
  }
  if (number == 0) {
    problem = shown + " ist leer.";
    return std::nullopt;
  }
  if (!ended) {
    problem = shown + " ist unvollständig (kein end-Datensatz): der Lauf wurde abgebrochen.";
    return std::nullopt;
  }
  for (const std::string& target : paths) file.retest.targets.push_back(RetestTarget{target});
  return file;
}

std::string folder_name_part(const std::string& folder) {
  std::string part;
  for (const char c : folder) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (c == '/') {
      if (!part.empty() && part.back() != '_') part += '_';
      continue;
    }
    part += plain ? c : '_';
  }
  while (!part.empty() && part.back() == '_') part.pop_back();
  while (!part.empty() && (part.front() == '_' || part.front() == '.')) part.erase(0, 1);
  if (part.empty()) return "wurzel";
  if (part.size() > 64) part.resize(64);
  return part;
}

}  // namespace scanwerk

namespace scanwerk {

bool on_one_device(const std::string& a, const std::string& b) {
  dev_t device_a = 0;
  dev_t device_b = 0;
  return device_of(a, device_a) && device_of(b, device_b) && device_a == device_b;
}

std::string manifest_place(const std::string& history, const std::string& folder,
                           const std::string& disks) {
  const std::size_t runs = history.rfind('/');
  if (history.empty() || runs == std::string::npos) return {};
  dev_t device = 0;
  if (!device_of(folder, device)) return {};
  const std::string uuid = disk_name("by-uuid", device, disks);
  if (uuid.empty() || uuid.find('/') != std::string::npos || uuid.front() == '.') return {};
  // The mount of the device whose mount point is the longest beginning of the folder, and
  // where in the filesystem it is mounted from (not its root for a bind mount).
  const std::string numbers = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  std::string relative;
  std::size_t best = 0;
  bool found = false;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers_here, root, point;
    fields >> id >> parent >> numbers_here >> root >> point;
    if (numbers_here != numbers) continue;
    std::string mount_point = mount_field(point);
    if (mount_point != "/") mount_point += "/";
    if (folder.compare(0, mount_point.size(), mount_point) != 0) continue;
    if (found && mount_point.size() <= best) continue;
    found = true;
    best = mount_point.size();
    std::string from = mount_field(root);
    if (from.empty() || from.back() != '/') from += "/";
    relative = from + folder.substr(mount_point.size());
  }
  if (!found) return {};
  // The name shows the folder; a hash of its whole path keeps two folders apart whose shown
  // parts are alike (FNV-1a, 64 bits: a name, not a check).
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : relative) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  const std::string place = history.substr(0, runs) + "/manifests/" + uuid;
  if (!make_folders(place)) return {};
  return place + "/" + folder_name_part(relative) + "-" + hex + ".sqlite";
}

}  // namespace scanwerk
