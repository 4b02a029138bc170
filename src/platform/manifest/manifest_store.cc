/*
 * Keeps the size, times and hash of files read whole in a SQLite database and sorts what a run
 * reads into added, unchanged, updated, changed or gone. begin_folder loads the folder's records
 * into memory, or leaves them in the database above a limit; listed notes the names met,
 * read_whole compares and writes, end_folder marks the records left over, and finish reports and
 * deletes them. From open on, a transaction stays open between calls, which wrote and finish
 * commit and begin anew. An error given to fail closes the database and sets db_ to null, so code
 * that goes on after a write must look at db_ first.
 */
#include "platform/manifest/manifest_store.h"

#include <algorithm>
#include <cstring>

namespace scanwerk {

namespace {

// The manifest's format; a database of another format is not this program's to change.
constexpr int kFormat = 1;

// Run at every open: IF NOT EXISTS lets the same text serve a new database and one already filled.
// SQLite numbers the rows of runs from 1, so 0 in gone_run names no run.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS manifest(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS runs(id INTEGER PRIMARY KEY, started_s INTEGER NOT NULL);"
    // folder: relative to the start folder ("" or ending in "/"), name: raw bytes; verified_s:
    // when a run last found the recorded content; gone_run: the run that found no entry of the
    // name in its folder's listing.
    "CREATE TABLE IF NOT EXISTS files(folder BLOB NOT NULL, name BLOB NOT NULL,"
    " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,"
    " hash BLOB NOT NULL, verified_s INTEGER NOT NULL, gone_run INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY(folder, name)) WITHOUT ROWID;"
    // The folders this run listed, and the names met in folders too large to be held: a run's
    // own bookkeeping, emptied when the next run begins.
    "CREATE TABLE IF NOT EXISTS visited(folder BLOB PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS met(folder BLOB NOT NULL, name BLOB NOT NULL,"
    " PRIMARY KEY(folder, name)) WITHOUT ROWID;"
    "DELETE FROM visited; DELETE FROM met;";

// Binds a blob, not text: SQLite never finds a blob equal to a text, so every folder and name has
// to be bound this way to match the stored ones. SQLITE_STATIC makes no copy, so the string must
// stay unchanged until the statement has been stepped.
void bind_text(sqlite3_stmt* statement, int index, const std::string& bytes) {
  sqlite3_bind_blob(statement, index, bytes.data(), int(bytes.size()), SQLITE_STATIC);
}

// SQLite returns a null pointer for a blob of length zero, as the start folder's own path is
// stored; that becomes an empty string.
std::string column_bytes(sqlite3_stmt* statement, int column) {
  const void* data = sqlite3_column_blob(statement, column);
  const int length = sqlite3_column_bytes(statement, column);
  return data != nullptr ? std::string(static_cast<const char*>(data), std::size_t(length))
                         : std::string();
}

// A stored blob that is not exactly 16 bytes long leaves the hash all zeros, so nothing is copied
// past the end of either side.
void column_hash(sqlite3_stmt* statement, int column, ContentHash& hash) {
  hash = {};
  const void* data = sqlite3_column_blob(statement, column);
  if (data != nullptr && sqlite3_column_bytes(statement, column) == int(hash.size())) {
    std::memcpy(hash.data(), data, hash.size());
  }
}

// The reason a statement failed, in German, with SQLite's own words.
std::string reason(const char* what, sqlite3* db, char* message = nullptr) {
  std::string text = std::string(what) + " (" +
                     (message != nullptr ? message
                      : db != nullptr    ? sqlite3_errmsg(db)
                                         : "") +
                     ")";
  // Takes over the message sqlite3_exec allocated, now that its words are copied into the text; a
  // null message is ignored. The caller must not use it afterwards.
  sqlite3_free(message);
  return text;
}

}  // namespace

std::string hash_text(const ContentHash& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : hash) {
    // The high four bits come first: byte 0xa7 gives "a7", as 0xa7 >> 4 is 10 and 0xa7 & 15 is 7.
    // The 16 bytes make 32 characters.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::unique_ptr<ManifestStore> ManifestStore::open(
    const std::string& path, std::int64_t run_start_s,
    std::function<void(const ManifestFinding&)> on_finding, std::string& problem,
    std::size_t folder_records) {
  std::unique_ptr<ManifestStore> store(new ManifestStore);
  store->folder_records_limit_ = folder_records;
  store->run_start_s_ = run_start_s;
  store->on_finding_ = std::move(on_finding);
  sqlite3* db = nullptr;
  // NOFOLLOW refuses a path that is a symbolic link. NOMUTEX leaves out SQLite's own locking of
  // the connection, so a store must not be used by two threads at once.
  if (sqlite3_open_v2(
          path.c_str(), &db,
          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
          nullptr) != SQLITE_OK) {
    // SQLite can hand out a connection even when opening fails: its error text is read first, then
    // it is closed here, because the store does not own it yet.
    problem = reason("kann nicht geöffnet werden", db);
    sqlite3_close(db);
    return nullptr;
  }
  // From here on the store owns the connection: each later return of null destroys the store, and
  // its destructor finalizes the statements and closes the database.
  store->db_ = db;
  // Waits up to 2000 ms for a lock another connection holds before a statement fails as busy.
  sqlite3_busy_timeout(db, 2000);
  // The first statements read the file: one that is no database, or a damaged one, fails here.
  char* message = nullptr;
  // The negative cache size counts KiB, so 16384 of them are 16 MiB. With WAL, synchronous=NORMAL
  // does not sync at each commit: a power cut can cost the latest commits but does not damage the
  // database.
  if (sqlite3_exec(db,
                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-16384;",
                   nullptr, nullptr, &message) != SQLITE_OK) {
    problem = reason("ist keine lesbare Prüfsummenliste", db, message);
    return nullptr;
  }
  // A new database has no table manifest: the prepare fails, found_format stays 0, and the schema
  // below creates the tables. The check stands before kSchema so that the tables of another format
  // are not touched by it.
  sqlite3_stmt* format = nullptr;
  int found_format = 0;
  if (sqlite3_prepare_v2(db, "SELECT value FROM manifest WHERE key = 'format'", -1, &format,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(format) == SQLITE_ROW) {
    found_format = sqlite3_column_int(format, 0);
  }
  sqlite3_finalize(format);
  if (found_format != 0 && found_format != kFormat) {
    problem =
        "hat das Format " + std::to_string(found_format) + ", nicht " + std::to_string(kFormat);
    return nullptr;
  }
  // The insert into runs has to stay the last statement, since the rowid read after it becomes
  // run_. The insert into manifest sets a rowid too.
  const std::string begin = std::string(kSchema) +
                            "INSERT OR REPLACE INTO manifest VALUES('format', " +
                            std::to_string(kFormat) + "); INSERT INTO runs(started_s) VALUES(" +
                            std::to_string(run_start_s) + ");";
  if (sqlite3_exec(db, begin.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    problem = reason("kann nicht verwendet werden", db, message);
    return nullptr;
  }
  store->run_ = sqlite3_last_insert_rowid(db);
  // The statements can be prepared only once the schema has made their tables. The BEGIN opens the
  // first batch.
  if (!store->prepare() || sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    problem = reason("ist keine lesbare Prüfsummenliste", db);
    return nullptr;
  }
  return store;
}

// Stops at the first statement that cannot be prepared; the pointers not reached stay null, which
// the destructor's finalize accepts. SQLite keeps its own copy of each text, so visit_batch may go
// out of scope.
bool ManifestStore::prepare() {
  std::string visit_batch = "INSERT OR IGNORE INTO visited VALUES(?1)";
  // Builds one insert of 64 rows, VALUES(?1),(?2) and so on to (?64); it can be used only with
  // exactly kVisitBatch folders bound.
  for (int i = 2; i <= kVisitBatch; ++i) visit_batch += ",(?" + std::to_string(i) + ")";
  const auto statement = [&](const char* text, sqlite3_stmt** out) {
    return sqlite3_prepare_v2(db_, text, -1, out, nullptr) == SQLITE_OK;
  };
  return statement(
             "SELECT name, size, mtime_ns, hash FROM files WHERE folder = ?1"
             " ORDER BY name LIMIT ?2",
             &folder_records_) &&
         statement(
             "SELECT size, mtime_ns, hash, verified_s FROM files"
             " WHERE folder = ?1 AND name = ?2",
             &find_) &&
         statement("INSERT OR REPLACE INTO files VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)", &put_) &&
         statement("INSERT OR IGNORE INTO files VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)", &add_) &&
         statement("SELECT count(*) FROM files WHERE folder = ?1", &folder_count_) &&
         statement("UPDATE files SET gone_run = ?3 WHERE folder = ?1 AND name = ?2", &mark_gone_) &&
         statement("INSERT OR IGNORE INTO visited VALUES(?1)", &visit_) &&
         statement(visit_batch.c_str(), &visit_batch_) &&
         statement("INSERT OR IGNORE INTO met VALUES(?1, ?2)", &met_);
}

ManifestStore::~ManifestStore() {
  // Statements go before the connection: sqlite3_close refuses to close one that still has
  // statements. After fail all of these are null and nothing is left to do.
  for (sqlite3_stmt* s : {folder_records_, find_, put_, add_, folder_count_, mark_gone_, visit_,
                          visit_batch_, met_}) {
    sqlite3_finalize(s);
  }
  if (db_ != nullptr) {
    // What this run recorded since the last batch stays: a run that ends without finish (an
    // unexpected failure) keeps it too.
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
}

// Ends the manifest's work for the rest of the run. The reason is taken first, as the calls below
// can replace SQLite's error text. The rollback drops the writes since the last commit; earlier
// batches stay. Statements, records and pending visits are gone afterwards, so a caller must not
// touch them, nor a pointer or loop over records_.
void ManifestStore::fail(const char* what) {
  problem_ = reason(what, db_);
  for (sqlite3_stmt** s : {&folder_records_, &find_, &put_, &add_, &folder_count_, &mark_gone_,
                           &visit_, &visit_batch_, &met_}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
  db_ = nullptr;
  in_folder_ = false;
  records_.clear();
  visits_.clear();
  visit_ends_.clear();
}

void ManifestStore::note_visits() {
  const std::size_t count = visit_ends_.size();
  std::int64_t noted = 0;
  std::size_t begin = 0;
  // Cuts the next path out of visits_, from the end of the one before to its own end. The folders
  // "", "a/" and "a/b/" are held as "a/a/b/" with the ends 0, 2 and 6, which gives the ranges 0 to
  // 0, 0 to 2 and 2 to 6.
  const auto bind_visit = [&](sqlite3_stmt* statement, int index, std::size_t end) {
    sqlite3_bind_blob(statement, index, visits_.data() + begin, int(end - begin), SQLITE_STATIC);
    begin = end;
  };
  // begin_folder comes here with a full batch; finish brings the remainder, which goes through the
  // single-row statement.
  if (count == std::size_t(kVisitBatch)) {
    for (std::size_t i = 0; i < count; ++i) bind_visit(visit_batch_, int(i) + 1, visit_ends_[i]);
    const int step = sqlite3_step(visit_batch_);
    sqlite3_reset(visit_batch_);
    if (step != SQLITE_DONE) return fail("kann nicht geschrieben werden");
    noted = sqlite3_changes(db_);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      bind_visit(visit_, 1, visit_ends_[i]);
      const int step = sqlite3_step(visit_);
      sqlite3_reset(visit_);
      if (step != SQLITE_DONE) return fail("kann nicht geschrieben werden");
      noted += sqlite3_changes(db_);
    }
  }
  // INSERT OR IGNORE does not count a row that was there already. If 64 folders give 63 changes,
  // one of them was noted before, in this batch or an earlier one.
  if (noted != std::int64_t(count)) listed_again_ = true;
  visits_.clear();
  visit_ends_.clear();
}

// Called after each write to files or met. The 2000th call commits and begins the next
// transaction; that commit can fail and leave db_ null.
void ManifestStore::wrote() {
  if (++writes_ < kBatchWrites) return;
  writes_ = 0;
  if (sqlite3_exec(db_, "COMMIT; BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("kann nicht geschrieben werden");
  }
}

void ManifestStore::begin_folder(const std::string& folder) {
  // Stays false until the records have been read without error, so that after a failure listed,
  // read_whole and end_folder do nothing. A folder left without end_folder gets no gone marks, and
  // its row in visited keeps finish from taking its records for gone.
  in_folder_ = false;
  records_.clear();
  names_.clear();
  last_listed_ = 0;
  if (db_ == nullptr) return;
  folder_ = folder;
  large_folder_ = false;
  // One row a folder in the table visited, noted kVisitBatch folders at a time and committed
  // with the next batch of files.
  visits_ += folder_;
  visit_ends_.push_back(visits_.size());
  if (visit_ends_.size() == std::size_t(kVisitBatch)) {
    note_visits();
    if (db_ == nullptr) return;
  }
  bind_text(folder_records_, 1, folder_);
  // One row more than the limit is asked for, to tell a full folder from one too large. With a
  // limit of 20000, exactly 20000 records are held; a 20001st row drops them all and makes the
  // folder a large one.
  sqlite3_bind_int64(folder_records_, 2, std::int64_t(folder_records_limit_) + 1);
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(folder_records_)) == SQLITE_ROW) {
    if (records_.size() == folder_records_limit_) {
      large_folder_ = true;
      records_.clear();
      names_.clear();
      break;
    }
    Record& record = records_.emplace_back();
    const void* name = sqlite3_column_blob(folder_records_, 0);
    // An offset rather than a pointer, because names_ may move its memory as further names are
    // appended.
    record.name_at = std::uint32_t(names_.size());
    record.name_bytes = std::uint32_t(sqlite3_column_bytes(folder_records_, 0));
    if (name != nullptr) names_.append(static_cast<const char*>(name), record.name_bytes);
    record.size_bytes = sqlite3_column_int64(folder_records_, 1);
    record.modified_ns = sqlite3_column_int64(folder_records_, 2);
    column_hash(folder_records_, 3, record.hash);
  }
  // Ends the query before the statement is bound again; for a large folder it was left part way,
  // which is why SQLITE_ROW is no error below.
  sqlite3_reset(folder_records_);
  if (step != SQLITE_ROW && step != SQLITE_DONE) return fail("ist beschädigt");
  // The query gives them in the order of their names' bytes, as held_record looks them up.
  const auto by_name = [&](const Record& a, const Record& b) { return name_of(a) < name_of(b); };
  // string_view compares bytes as unsigned, as SQLite compares blobs, so the sort is normally
  // skipped. The binary search in held_record relies on this order.
  if (!std::is_sorted(records_.begin(), records_.end(), by_name)) {
    std::sort(records_.begin(), records_.end(), by_name);
  }
  last_listed_ = records_.size();
  if (!large_folder_) {
    listed_folder_records_ += std::int64_t(records_.size());
  } else {
    // The rows read were cut off at the limit, so the full number is asked for; finish compares
    // the sum over all folders with the size of the manifest.
    bind_text(folder_count_, 1, folder_);
    const int counted = sqlite3_step(folder_count_);
    if (counted == SQLITE_ROW) listed_folder_records_ += sqlite3_column_int64(folder_count_, 0);
    sqlite3_reset(folder_count_);
    if (counted != SQLITE_ROW) return fail("ist beschädigt");
  }
  in_folder_ = true;
}

// The pointer holds until records_ next changes, at the latest with the next begin_folder or a
// call of fail.
ManifestStore::Record* ManifestStore::held_record(std::string_view name) {
  const auto found = std::lower_bound(
      records_.begin(), records_.end(), name,
      [&](const Record& record, std::string_view wanted) { return name_of(record) < wanted; });
  return found != records_.end() && name_of(*found) == name ? &*found : nullptr;
}

void ManifestStore::listed(const std::string& name) {
  if (!in_folder_) return;
  if (!large_folder_) {
    Record* record = held_record(name);
    // Remembers the position for read_whole, which can then skip the search when the file is read
    // right after it was listed. An entry without a record sets the end position, which matches
    // nothing.
    last_listed_ = record != nullptr ? std::size_t(record - records_.data()) : records_.size();
    if (record != nullptr) record->met = true;
    return;
  }
  // Every name goes into met, with or without a record, so that a file added later in this folder
  // is not marked gone by end_folder. A name listed twice is ignored the second time.
  bind_text(met_, 1, folder_);
  bind_text(met_, 2, name);
  const int written = sqlite3_step(met_);
  sqlite3_reset(met_);
  if (written != SQLITE_DONE) return fail("kann nicht geschrieben werden");
  wrote();
}

// False means either no such record or a failed database; the caller tells them apart by db_. The
// columns are copied before the reset, which ends their validity.
bool ManifestStore::find_one(const std::string& name, Record& record) {
  bind_text(find_, 1, folder_);
  bind_text(find_, 2, name);
  const int step = sqlite3_step(find_);
  if (step == SQLITE_ROW) {
    record.size_bytes = sqlite3_column_int64(find_, 0);
    record.modified_ns = sqlite3_column_int64(find_, 1);
    column_hash(find_, 2, record.hash);
    record.verified_s = sqlite3_column_int64(find_, 3);
  }
  sqlite3_reset(find_);
  if (step != SQLITE_ROW && step != SQLITE_DONE) fail("ist beschädigt");
  return step == SQLITE_ROW;
}

bool ManifestStore::put(const std::string& name, const DiskService::OpenedFile& file,
                        const ContentHash& hash, bool added) {
  const auto write = [&](sqlite3_stmt* statement) {
    bind_text(statement, 1, folder_);
    bind_text(statement, 2, name);
    sqlite3_bind_int64(statement, 3, file.size_bytes);
    sqlite3_bind_int64(statement, 4, file.modified_ns);
    sqlite3_bind_int64(statement, 5, file.changed_ns);
    // ctime_ns is stored with the record, but no comparison uses it: read_whole goes by size,
    // modification time and hash.
    sqlite3_bind_blob(statement, 6, hash.data(), int(hash.size()), SQLITE_STATIC);
    sqlite3_bind_int64(statement, 7, run_start_s_);
    const int written = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (written != SQLITE_DONE) fail("kann nicht geschrieben werden");
    return written == SQLITE_DONE;
  };
  // A new record is added only where none is: should the folder list a name twice, the second
  // read replaces the record the first added, and the count of records stays true.
  bool replace = true;
  // Held records are not extended by a write, so a second read of a new name in the same folder
  // arrives as added again. The first add_ changes one row and raises the count by 1; the second
  // changes none, and put_ overwrites without counting.
  if (added) {
    if (!write(add_)) return false;
    replace = sqlite3_changes(db_) == 0;
    if (!replace) ++listed_folder_records_;
  }
  if (replace && !write(put_)) return false;
  wrote();
  // The commit in wrote can fail after the row itself was written; the record is then rolled back
  // and the put counts as failed.
  return db_ != nullptr;
}

ManifestFinding ManifestStore::read_whole(const std::string& name,
                                          const DiskService::OpenedFile& file,
                                          const ContentHash& hash) {
  // The path is made only for a finding that is told: a file that matches costs no text.
  ManifestFinding finding;
  finding.new_hash = hash;
  // An early return, here or after a database failure, gives the kind reached so far, kAdded at
  // the start, with no path and without telling on_finding_.
  if (!in_folder_) return finding;
  Record found_record;
  const Record* record = nullptr;
  if (!large_folder_) {
    // The file read is most often the entry listed last.
    record = last_listed_ < records_.size() && name_of(records_[last_listed_]) == name
                 ? &records_[last_listed_]
                 : held_record(name);
  } else if (find_one(name, found_record)) {
    record = &found_record;
  }
  if (db_ == nullptr) return finding;
  if (record != nullptr) {
    finding.old_hash = record->hash;
    if (record->size_bytes != file.size_bytes || record->modified_ns != file.modified_ns) {
      finding.kind = ManifestFinding::kUpdated;
    } else if (record->hash != hash) {
      finding.kind = ManifestFinding::kChanged;
    } else {
      finding.kind = ManifestFinding::kUnchanged;
    }
    // A held record has no time of its own: the finding that is told reads it.
    if (finding.kind != ManifestFinding::kUnchanged) {
      // Fetches the whole record again for its verified_s alone; old_hash was already taken from
      // the held one.
      if (record != &found_record) {
        find_one(name, found_record);
        if (db_ == nullptr) return finding;
      }
      finding.verified_s = found_record.verified_s;
    }
  }
  // A record that matches needs no write; a changed file keeps the content it was given, so
  // that every later run finds the change again until the file is restored or written anew.
  if (finding.kind == ManifestFinding::kAdded || finding.kind == ManifestFinding::kUpdated) {
    if (!put(name, file, hash, finding.kind == ManifestFinding::kAdded)) return finding;
  }
  // Told after the write, so an added or updated file is reported once its record is in the open
  // transaction; if put fails, it is not reported.
  if (finding.kind != ManifestFinding::kUnchanged) {
    finding.path = folder_ + name;
    if (on_finding_) on_finding_(finding);
  }
  return finding;
}

void ManifestStore::end_folder() {
  if (!in_folder_) return;
  in_folder_ = false;
  if (large_folder_) {
    // One statement marks every record of the folder whose name is not in met, and counts as a
    // single write however many rows it changes. Should the prepare fail, gone stays null, the
    // step returns an error and fail follows.
    sqlite3_stmt* gone = nullptr;
    sqlite3_prepare_v2(db_,
                       "UPDATE files SET gone_run = ?2 WHERE folder = ?1 AND NOT EXISTS (SELECT 1"
                       " FROM met WHERE met.folder = files.folder AND met.name = files.name)",
                       -1, &gone, nullptr);
    bind_text(gone, 1, folder_);
    sqlite3_bind_int64(gone, 2, run_);
    const int marked = sqlite3_step(gone);
    sqlite3_finalize(gone);
    if (marked != SQLITE_DONE) return fail("kann nicht geschrieben werden");
    gone_marks_ += sqlite3_changes(db_);
    wrote();
    return;
  }
  for (const Record& record : records_) {
    if (record.met) continue;
    bind_text(mark_gone_, 1, folder_);
    sqlite3_bind_blob(mark_gone_, 2, names_.data() + record.name_at, int(record.name_bytes),
                      SQLITE_STATIC);
    sqlite3_bind_int64(mark_gone_, 3, run_);
    const int marked = sqlite3_step(mark_gone_);
    sqlite3_reset(mark_gone_);
    if (marked != SQLITE_DONE) return fail("kann nicht geschrieben werden");
    ++gone_marks_;
    wrote();
    // A failed commit in wrote has cleared records_, so the loop must not take another step.
    if (db_ == nullptr) return;
  }
  records_.clear();
  names_.clear();
}

void ManifestStore::finish(bool complete) {
  if (db_ == nullptr) return;
  in_folder_ = false;
  records_.clear();
  names_.clear();
  // Has to come before the search below: up to 63 folders may still be waiting in visits_, and
  // without their rows in visited all their records would count as gone and be deleted.
  note_visits();
  if (db_ == nullptr) return;
  const std::string run = std::to_string(run_);
  // Records can be gone only where this run marked some as not listed, or where the manifest
  // holds more records than the folders this run listed (each counted once): otherwise no
  // record needs the search through the whole manifest.
  std::int64_t all_records = -1;
  sqlite3_stmt* count = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM files", -1, &count, nullptr) == SQLITE_OK &&
      sqlite3_step(count) == SQLITE_ROW) {
    all_records = sqlite3_column_int64(count, 0);
  }
  sqlite3_finalize(count);
  // With 100 records in the manifest and 97 in the folders listed, 3 belong to folders no longer
  // there. A folder of 5 listed twice would count as 10 and could hide 5 such records, so
  // listed_again_ forces the search. A failed count leaves -1, which matches no sum and forces it
  // too.
  const bool any_gone = gone_marks_ != 0 || listed_again_ || all_records != listed_folder_records_;
  // Shared by the SELECT and the DELETE, so both choose rows by the same condition. It asks for
  // this run's number, so marks left by an earlier run that broke off have no effect.
  const std::string gone_rows =
      " FROM files WHERE gone_run = " + run + " OR folder NOT IN (SELECT folder FROM visited)";
  if (complete && any_gone) {
    sqlite3_stmt* gone = nullptr;
    if (sqlite3_prepare_v2(db_, ("SELECT folder, name, hash, verified_s" + gone_rows).c_str(), -1,
                           &gone, nullptr) == SQLITE_OK) {
      while (sqlite3_step(gone) == SQLITE_ROW) {
        ManifestFinding finding;
        finding.kind = ManifestFinding::kGone;
        finding.path = column_bytes(gone, 0) + column_bytes(gone, 1);
        column_hash(gone, 2, finding.old_hash);
        finding.verified_s = sqlite3_column_int64(gone, 3);
        if (on_finding_) on_finding_(finding);
      }
    }
    // The query is closed before the DELETE changes the table it reads.
    sqlite3_finalize(gone);
    sqlite3_exec(db_, ("DELETE" + gone_rows).c_str(), nullptr, nullptr, nullptr);
  } else if (!complete && gone_marks_ != 0) {
    // An incomplete run cannot tell a file gone from one it did not come to.
    sqlite3_exec(db_, ("UPDATE files SET gone_run = 0 WHERE gone_run = " + run).c_str(), nullptr,
                 nullptr, nullptr);
  }
  // These counts describe the same folders as the table visited, so they are reset together with
  // it.
  gone_marks_ = 0;
  listed_folder_records_ = 0;
  listed_again_ = false;
  sqlite3_exec(db_, "DELETE FROM visited; DELETE FROM met", nullptr, nullptr, nullptr);
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("kann nicht geschrieben werden");
    return;
  }
  writes_ = 0;
  // Leaves a transaction open again, as wrote and the destructor expect when they commit.
  sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
}

}  // namespace scanwerk
