// A run state set up for walks over real trees.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/run_state.h"
#include "support/scripted.h"
#include "walk/tree.h"
#include "walk/walk.h"

namespace scanwerk::testing {

// A run state over the journaling disk, set up as the run sets it up before its passes; the
// clock stands still unless a test moves it, so no graph step happens unless a test wants one.
struct WalkBench {
  ScriptedFrontend frontend;
  JournalingDisk disk;
  ScriptedClock clock;  // not the desk's: the tones of error entries do not move it
  RunState state{Services{disk, clock, frontend.window, frontend.desk, frontend.registry}};

  WalkBench() {
    state.run.line_break = "\r\n";
    state.read.read_block_size_bytes = kReadBlockSizeBytes;
    state.read.read_buffer.assign(kReadBufferBytes, std::byte{0});
    state.walk.dta_stack.assign(kDtaStackInitialBytes, 0);
  }

  void counting_pass(const std::string& start) {
    state.walk.reading_pass = false;
    rek_dir_checked(start);
  }
  // The resets between the passes, then the reading pass.
  void reading_pass(const std::string& start) {
    state.walk.folder_count = 0;
    state.walk.file_count = 0;
    state.errors.error_log.clear();
    state.errors.error_count = 0;
    state.walk.reading_pass = true;
    rek_dir_checked(start);
  }
  // A walk, and what every walk leaves behind.
  void rek_dir_checked(const std::string& start) {
    state.proc_index = 0;
    rek_dir(state, start);
    EXPECT_EQ(state.proc_index, 0);
    EXPECT_EQ(state.failing_part, 0);
    EXPECT_EQ(state.walk.read_buffer_address, nullptr);
    EXPECT_EQ(state.walk.dta_stack_pointer, 0u);
  }

  // The error log split into its entries, numbers and CR LF removed.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    const std::string& log = state.errors.error_log;
    for (std::size_t at = 0; at < log.size();) {
      std::size_t end = log.find("\r\n", at);
      std::string line = log.substr(at, end - at);
      out.push_back(line.substr(line.find(". ") + 2));
      at = end + 2;
    }
    return out;
  }
};

}  // namespace scanwerk::testing
