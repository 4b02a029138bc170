// A disk service over another one (usually the real POSIX disk) that lets a test act at the
// moments a run meets the disk: before a listing starts, before a file is opened, and while a
// file is read, when the fake clock moves on by a fixed time per read so that the rates of a
// run do not depend on how often the program asks the timer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/services.h"
#include "support/scripted.h"

namespace scanwerk::testing {

class HookedDisk : public DiskService {
 public:
  HookedDisk(DiskService& inner, ScriptedClock& clock) : inner_(inner), clock_(clock) {}

  // Added to the clock's now_ms by every read().
  std::int64_t ms_per_read = 0;
  // Called before a listing starts, with its pattern and how often that pattern was listed
  // before plus one (1 in the counting pass, 2 in the reading pass of a whole run).
  std::function<void(const std::string& pattern, int call)> before_find_first;
  // When it answers true for a pattern, the listing fails (result 3) without asking the disk.
  std::function<bool(const std::string& pattern)> refuse_listing;
  // Called before a file is opened, with its path.
  std::function<void(const std::string& path)> before_open_read;

  TreeStart hold_tree(const std::string& folder) override { return inner_.hold_tree(folder); }
  void release_tree() override { inner_.release_tree(); }
  void walk_begins(bool reading_pass) override { inner_.walk_begins(reading_pass); }
  void walk_ended() override { inner_.walk_ended(); }
  using DiskService::find_first;
  int find_first(const std::string& pattern, std::uint8_t attribute_mask,
                 const EntryId& listed_as) override;
  int find_next() override { return inner_.find_next(); }
  const SearchRecord& search_record() const override { return inner_.search_record(); }
  bool folder_exists(const std::string& path) override { return inner_.folder_exists(path); }
  bool program_file(const std::string& path) override { return inner_.program_file(path); }
  void open_read(const std::string& path) override;
  std::int64_t read(std::span<std::byte> dest) override;
  void close() override;
  bool opened_file(OpenedFile& file) const override { return inner_.opened_file(file); }
  bool seek(std::int64_t offset_bytes) override { return inner_.seek(offset_bytes); }
  bool read_ahead_whole(std::array<std::uint8_t, 16>& digest, std::int64_t& bytes) const override {
    return inner_.read_ahead_whole(digest, bytes);
  }

  int reads = 0;
  int closes = 0;
  // The files opened whose bytes the disk had read whole ahead (read_ahead_whole), in order.
  std::vector<std::string> read_ahead_opens;

 private:
  DiskService& inner_;
  ScriptedClock& clock_;
  std::map<std::string, int> listings_;
};

}  // namespace scanwerk::testing
