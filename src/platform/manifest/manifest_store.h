// The checksum manifest: what each file of a tree held when it was last read whole, so that a
// later run finds a file whose content changed while its size and modification time did not
// (a medium that returns other data than it was given, without a read error).
//
// One SQLite database per manifest, in WAL mode. Its records are looked up a folder at a time
// (one query through the primary key, folder then name) as the reading pass comes to the
// folder, never held in memory as a whole; a file whose record matches costs no write. Writes
// go in transactions of kBatchWrites: a run that is killed loses at most its last batch, and a
// database that was there stays whole.
//
// Call order for each folder of the reading pass: begin_folder, then for each entry of its
// listing that is no folder listed (in any order) and, for a file read, read_whole or
// seen, then end_folder once its listing is complete. finish once at the end of the run.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  static constexpr int kBatchWrites = 2000;
  // A folder with more records than this is looked up a file at a time, so that memory stays
  // bounded whatever a folder holds.
  static constexpr std::size_t kFolderRecords = 20000;
  // The folders listed are noted in the manifest this many at a time, in one statement.
  static constexpr int kVisitBatch = 64;

  // Opens the manifest at `path`, creating it when there is none, for a run that started at
  // `run_start_s`. Null, with the reason in German in `problem`, when it cannot be used: a file
  // that is no manifest or is damaged, a folder that cannot be written. Every finding but
  // kUnchanged goes to `on_finding` as soon as it is known.
  // `folder_records` lowers kFolderRecords for tests.
  static std::unique_ptr<ManifestStore> open(const std::string& path, std::int64_t run_start_s,
                                             std::function<void(const ManifestFinding&)> on_finding,
                                             std::string& problem,
                                             std::size_t folder_records = kFolderRecords);
  ~ManifestStore();
  ManifestStore(const ManifestStore&) = delete;
  ManifestStore& operator=(const ManifestStore&) = delete;

  // The reading pass comes to `folder` (relative to the start folder: "" or ending in "/").
  void begin_folder(const std::string& folder);
  // An entry of the folder's listing: a record of that name is not gone.
  void listed(const std::string& name);
  // The file `name` of the folder was read whole: compares it with its record and records it.
  // The finding's path is set where the finding is told (every kind but kUnchanged).
  ManifestFinding read_whole(const std::string& name, const DiskService::OpenedFile& file,
                             const ContentHash& hash);
  // The folder's listing is complete: its records that no entry matched are gone (told at
  // finish, after a complete run).
  void end_folder();
  // The end of the run: commits what is left. After a complete run (not stopped, no entry
  // logged) the records of files no longer there are given as kGone and removed: those of the
  // folders listed whose entries no longer hold them, and those of folders no longer listed.
  void finish(bool complete);
  // False once the database failed during the run (the reason in problem()): from then on the
  // manifest does nothing.
  bool usable() const { return db_ != nullptr; }
  const std::string& problem() const { return problem_; }

 private:
  struct Record {
    std::int64_t size_bytes = 0;
    std::int64_t modified_ns = 0;
    ContentHash hash{};
    std::int64_t verified_s = 0;  // read with the record only where a finding needs it
    std::uint32_t name_at = 0;    // its name in names_
    std::uint32_t name_bytes = 0;
    bool met = false;
  };
  ManifestStore() = default;
  bool prepare();
  std::string_view name_of(const Record& record) const {
    return std::string_view(names_).substr(record.name_at, record.name_bytes);
  }
  // The folder's record of `name` (held records only), or null.
  Record* held_record(std::string_view name);
  bool find_one(const std::string& name, Record& record);
  void note_visits();
  bool put(const std::string& name, const DiskService::OpenedFile& file, const ContentHash& hash,
           bool added);
  void wrote();
  void fail(const char* what);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* folder_records_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* add_ = nullptr;
  sqlite3_stmt* folder_count_ = nullptr;
  sqlite3_stmt* mark_gone_ = nullptr;
  sqlite3_stmt* visit_ = nullptr;
  sqlite3_stmt* visit_batch_ = nullptr;
  sqlite3_stmt* met_ = nullptr;
  std::int64_t run_ = 0;
  std::int64_t run_start_s_ = 0;
  int writes_ = 0;
  std::size_t folder_records_limit_ = kFolderRecords;
  std::string folder_;
  bool in_folder_ = false;
  bool large_folder_ = false;  // looked up a file at a time; its met names in the table met
  // The folder's records in the order of their names' bytes, their names one after another in
  // names_; both keep their memory from folder to folder.
  std::vector<Record> records_;
  std::string names_;
  std::size_t last_listed_ = 0;  // the record the latest listed() found, or records_.size()
  // What finish needs to know whether any record can be gone: the records of the folders this
  // run listed (as each listing found them, and those added since), and the records it marked
  // as not listed.
  std::int64_t listed_folder_records_ = 0;
  std::int64_t gone_marks_ = 0;
  bool listed_again_ = false;  // a folder was listed twice: its records were counted twice
  // The folders listed and not yet noted in the table visited: their paths one after another,
  // and where each ends.
  std::string visits_;
  std::vector<std::size_t> visit_ends_;
  std::function<void(const ManifestFinding&)> on_finding_;
  std::string problem_;
};

}  // namespace scanwerk
