// Checks shared by the whole-run tests on the fault filesystem (scripted front end and the real
// binary): the error log in a report, the soundness of every text that leaves the program, and
// the filesystem's trace of what the program opened and closed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faultfs/fixture.h"

namespace scanwerk::faultfs {

// Replaces every "{root}" by `root`.
std::string with_root(std::string text, const std::string& root);

// The numbered error log the program builds from these entry texts: "1. text" CR LF, ...
std::string numbered_log(const std::vector<std::string>& entries, const std::string& root,
                         const std::string& line_break = "\r\n");

// The error log inside a clipboard text (header and status lines, line break, the log, line
// break). Fails when the text does not have that shape.
::testing::AssertionResult error_log_of_report(const std::string& report,
                                               const std::string& line_break, std::string* log);

// Succeeds when `text` is valid UTF-8 and holds no control character other than CR and LF (and
// TAB): nothing that a terminal would act on.
::testing::AssertionResult shows_no_raw_bytes(const std::string& text);

// Succeeds when every file and folder the program opened on the filesystem was closed again,
// according to the filesystem's trace.
::testing::AssertionResult every_open_closed(const std::string& trace);
// Paths of the successful opens of files in a trace, in order (in the escaped form of the trace).
std::vector<std::string> opened_files(const std::string& trace);

// The scanwerk binary under test (SCANWERK_BINARY), or empty when it is not there.
std::string scanwerk_binary();
// Runs the binary unattended on the terminal front end (standard input /dev/null) with the
// folder as its one argument; `wrapper` goes in front of it (valgrind and its options).
ProcessResult run_scanwerk(const std::string& folder, milliseconds timeout,
                           const std::vector<std::string>& wrapper = {});

// Reverses the percent-encoding of a mailto: URL component.
std::string percent_decode(const std::string& text);

}  // namespace scanwerk::faultfs
