// The checksum manifest: what each file of a tree held when it was last read whole, so that a
// later run finds a file whose content changed while its size and modification time did not
// (a medium that returns other data than it was given, without a read error).
//
// One SQLite database per manifest, in WAL mode. Its records are looked up by path through the
// primary key as the files are read, never held in memory as a whole, and written in
// transactions of kBatchFiles files: a run that is killed loses at most its last batch, and a
// database that was there stays whole.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/services.h"

namespace scanwerk {

using ContentHash = std::array<std::uint8_t, 16>;  // XXH3-128 of a file's bytes

// What the manifest says of one file of this run.
struct ManifestFinding {
  enum Kind {
    kAdded,      // no record yet: now recorded
    kUnchanged,  // same size, time and hash
    kUpdated,    // size or modification time changed: the new content recorded, no error
    kChanged,    // same size and modification time, another hash: the medium changed it
    kGone,       // recorded, but not in the tree any more (a complete run only)
  };
  Kind kind = kAdded;
  std::string path;  // relative to the start folder, raw bytes
  ContentHash old_hash{};
  ContentHash new_hash{};
  // When a run last found the recorded content (seconds since 1970); 0 for a new record.
  std::int64_t verified_s = 0;
};

// Lower-case hexadecimal text of a hash.
std::string hash_text(const ContentHash& hash);

class ManifestStore {
 public:
  static constexpr int kBatchFiles = 2000;

  // Opens the manifest at `path`, creating it when there is none, for a run that started at
  // `run_start_s`. Null, with the reason in German in `problem`, when it cannot be used: a file
  // that is no manifest or is damaged, a folder that cannot be written. Every finding goes to
  // `on_finding` as soon as it is known.
  static std::unique_ptr<ManifestStore> open(const std::string& path, std::int64_t run_start_s,
                                             std::function<void(const ManifestFinding&)> on_finding,
                                             std::string& problem);
  ~ManifestStore();
  ManifestStore(const ManifestStore&) = delete;
  ManifestStore& operator=(const ManifestStore&) = delete;

  // The file at `path` was read whole: compares it with its record and records it. Returns the
  // finding (also given to on_finding unless unchanged).
  ManifestFinding read_whole(const std::string& path, const DiskService::OpenedFile& file,
                             const ContentHash& hash);
  // The file at `path` was not read whole (a read failed, the run was stopped): its record, if
  // any, stays as it was, and it counts as seen.
  void seen(const std::string& path);
  // The end of the run: commits what is left. After a complete run (not stopped, no entry
  // logged) the records that no file of this run matched are given as kGone and removed.
  void finish(bool complete);
  // False once the database failed during the run (the reason in problem()): from then on the
  // manifest does nothing.
  bool usable() const { return db_ != nullptr; }
  const std::string& problem() const { return problem_; }

 private:
  ManifestStore() = default;
  bool step_batch();
  void fail(const char* what);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* touch_ = nullptr;
  std::int64_t run_ = 0;
  std::int64_t run_start_s_ = 0;
  int in_batch_ = 0;
  std::function<void(const ManifestFinding&)> on_finding_;
  std::string problem_;
};

}  // namespace scanwerk
