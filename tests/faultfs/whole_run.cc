/*
 * Runs the program and judges what came out of it. A test starts the binary through run_scanwerk,
 * cuts the log out of the output with error_log_of_report and compares it with the text
 * numbered_log builds. The two trace readers split each line into operation, path and result, and
 * count an open only when its result is "0". The functions share no state; apart from the
 * environment variable that names the binary, they depend on their arguments alone.
 */
#include "faultfs/whole_run.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>

namespace scanwerk::faultfs {

std::string with_root(std::string text, const std::string& root) {
  const std::string mark = "{root}";
  // The search resumes behind the inserted root, so a root that itself contains the mark is not
  // expanded again and the loop ends.
  for (std::size_t at = text.find(mark); at != std::string::npos;
       at = text.find(mark, at + root.size())) {
    text.replace(at, mark.size(), root);
  }
  return text;
}

std::string numbered_log(const std::vector<std::string>& entries, const std::string& root,
                         const std::string& line_break) {
  std::string log;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Numbers start at 1 and each entry gets its own line break: "{root}/a" with root "/m" becomes
    // "1. /m/a" plus the break. No entries give an empty log.
    log += std::to_string(i + 1) + ". " + with_root(entries[i], root) + line_break;
  }
  return log;
}

::testing::AssertionResult error_log_of_report(const std::string& report,
                                               const std::string& line_break, std::string* log) {
  // The status text ends with the total rate line; an empty one leaves the header's "Pfad=".
  const std::string rate_end = " KB/s total" + line_break;
  // The first rate line counts; later text of the same form would belong to the log.
  std::size_t start = report.find(rate_end);
  if (start != std::string::npos) {
    start += rate_end.size();
  } else {
    const std::string empty_status = "Pfad=" + line_break;
    start = report.find(empty_status);
    if (start == std::string::npos) {
      return ::testing::AssertionFailure() << "no status text in the report:\n" << report;
    }
    start += empty_status.size();
  }
  // The closing line break must lie behind `start`. Without the size check, the break that ends
  // the status text could be taken for it and the length below would wrap around. A report with
  // just that one extra break yields an empty log.
  if (report.size() < start + line_break.size() ||
      report.compare(report.size() - line_break.size(), line_break.size(), line_break) != 0) {
    return ::testing::AssertionFailure() << "the report does not end in a line break:\n" << report;
  }
  *log = report.substr(start, report.size() - line_break.size() - start);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult shows_no_raw_bytes(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c < 0x80) {
      if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F) {
        // The excerpt starts up to 80 bytes before the fault and is 160 bytes long: a fault at 200
        // shows bytes 120 to 279.
        return ::testing::AssertionFailure()
               << "raw control byte " << static_cast<int>(c) << " at " << i << " in:\n"
               << text.substr(i < 80 ? 0 : i - 80, 160);
      }
      ++i;
      continue;
    }
    // The lead byte fixes the sequence length. Stray continuation bytes, 0xC0 and 0xC1 (overlong
    // forms) and anything from 0xF5 up get 0 and are rejected.
    std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                         : c >= 0xE0 && c <= 0xEF ? 3
                         : c >= 0xF0 && c <= 0xF4 ? 4
                                                  : 0;
    bool ok = length != 0 && i + length <= n;
    for (std::size_t k = 1; ok && k < length; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one from 0xA0 up
    // would encode a surrogate.
    if (ok && length == 3) {
      ok = !(c == 0xE0 && p[i + 1] < 0xA0) && !(c == 0xED && p[i + 1] >= 0xA0);
    }
    // The same for four bytes: 0xF0 needs at least 0x90 to reach U+10000, and 0xF4 must stay below
    // 0x90 to end at U+10FFFF.
    if (ok && length == 4) ok = !(c == 0xF0 && p[i + 1] < 0x90) && !(c == 0xF4 && p[i + 1] >= 0x90);
    if (ok && length == 2) {
      // C1 controls (U+0080 to U+009F) act on terminals too.
      ok = !(c == 0xC2 && p[i + 1] < 0xA0);
    }
    if (!ok) {
      return ::testing::AssertionFailure()
             << "not valid UTF-8 (or a C1 control) at " << i << " in:\n"
             << text.substr(i < 80 ? 0 : i - 80, 160);
    }
    i += length;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult every_open_closed(const std::string& trace) {
  // Counts are kept per path and may go negative, so a release without a counted open fails as
  // well, with the same message.
  std::map<std::string, int> files, folders;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string op, path, result;
    words >> op >> path >> result;
    if (op == "open" && result == "0") ++files[path];
    if (op == "release") --files[path];
    if (op == "opendir" && result == "0") ++folders[path];
    if (op == "releasedir") --folders[path];
  }
  for (const auto& [path, count] : files) {
    if (count != 0) return ::testing::AssertionFailure() << "file left open: " << path;
  }
  for (const auto& [path, count] : folders) {
    if (count != 0) return ::testing::AssertionFailure() << "folder left open: " << path;
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> opened_files(const std::string& trace) {
  std::vector<std::string> out;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string op, path, result;
    words >> op >> path >> result;
    // A path opened twice appears twice.
    if (op == "open" && result == "0") out.push_back(path);
  }
  return out;
}

std::string scanwerk_binary() {
  const char* path = std::getenv("SCANWERK_BINARY");
  if (path == nullptr || *path == '\0' || access(path, X_OK) != 0) return "";
  return path;
}

// Callers check scanwerk_binary() first: when it is empty, the empty string still goes into the
// argument list as the program.
ProcessResult run_scanwerk(const std::string& folder, milliseconds timeout,
                           const std::vector<std::string>& wrapper) {
  std::vector<std::string> argv = wrapper;
  argv.push_back(scanwerk_binary());
  argv.push_back(folder);
  return run_process(argv,
                     {"SCANWERK_UI=terminal", "SCANWERK_MAINTAINER=wartung@example.org",
                      "LANG=C.UTF-8", "TERM=dumb", "DISPLAY=", "WAYLAND_DISPLAY="},
                     timeout);
}

// The two characters after a "%" must be hex digits, since they are not checked: "%41" gives 4 *
// 16 + 1 = 65, "A". A "%" with fewer than two characters behind it is copied as it stands, and so
// is "+".
std::string percent_decode(const std::string& text) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - 'a' + 10;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace scanwerk::faultfs
