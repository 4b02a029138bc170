// What the manifest's tests do to a tree between runs and read from a run: a byte changed behind
// an unchanged modification time, and the entries of the report on the clipboard.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace scanwerk::manifest_testing {

// Writes one byte inside the file and puts its modification time back, as a medium that
// changed a sector would leave it (touch -d with the old time).
inline void change_byte_keep_time(const std::string& path, off_t at, char byte = '#') {
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, &byte, 1, at), 1);
  close(fd);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The error entries of a report ("Fehler '...' bei ..."), each up to its line's end.
inline std::vector<std::string> report_entries(const std::string& report) {
  std::vector<std::string> entries;
  for (std::size_t at = report.find("Fehler '"); at != std::string::npos;
       at = report.find("Fehler '", at + 1)) {
    entries.push_back(report.substr(at, report.find("\r\n", at) - at));
  }
  return entries;
}

}  // namespace scanwerk::manifest_testing
