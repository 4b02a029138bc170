// Failures: what every service raises and the program's traps catch.
//
// A failure is an exception that carries its error number. Two traps catch failures: the run's
// trap in `los` and the read test's trap in `testread`; nothing else catches them. Memory
// exhaustion (std::bad_alloc) counts as error number -12 at both traps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace scanwerk {

struct Failure {
  std::int32_t number;
  // What the system said, where a system call failed: its error number (errno; 0 when none) and
  // the byte offset of the failing read request (-1 when none or not known). The error number
  // above names the failure in the log; these go into the run's records beside it.
  int system_error = 0;
  std::int64_t offset_bytes = -1;
};

// Ends the program at once with an exit code; passes through both traps.
struct ProgramEnd {
  int exit_code;
};

[[noreturn]] inline void raise_failure(std::int32_t number) {
  throw Failure{number};
}

// "Inhalt verändert": a file read without an error, but its bytes are not those the checksum
// manifest recorded while its size and modification time stayed. A number of the program's own,
// beyond the error-number table.
inline constexpr std::int32_t kContentChangedError = 200;

// The error number of memory exhaustion ("Speicher voll").
inline constexpr std::int32_t kNoMemoryError = -12;

// Runs `work` and gives back what it returns; memory exhaustion inside it leaves as the failure
// kNoMemoryError. For a service whose callers are not the traps (the disks' opens), so that the
// mapping is written once.
template <class Work>
decltype(auto) failing_on_no_memory(Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    raise_failure(kNoMemoryError);
  }
}

// The longest text the program keeps.
inline constexpr std::size_t kTextLimitBytes = 32760;

// Fails with error number 14 when a text would pass the limit.
inline void check_text_limit(std::size_t length_bytes) {
  if (length_bytes > kTextLimitBytes) raise_failure(14);
}

}  // namespace scanwerk
