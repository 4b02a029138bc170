#include "platform/manifest/manifest_store.h"

#include <cstring>

namespace scanwerk {

namespace {

// The manifest's format; a database of another format is not this program's to change.
constexpr int kFormat = 1;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS manifest(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS runs(id INTEGER PRIMARY KEY, started_s INTEGER NOT NULL);"
    // path: relative to the start folder, raw bytes; verified_s: when a run last found the
    // recorded content; seen_run: the last run that met the file.
    "CREATE TABLE IF NOT EXISTS files(path BLOB PRIMARY KEY, size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, hash BLOB NOT NULL,"
    " verified_s INTEGER NOT NULL, seen_run INTEGER NOT NULL) WITHOUT ROWID;";

void blob_hash(sqlite3_stmt* statement, int column, ContentHash& hash) {
  hash = {};
  const void* data = sqlite3_column_blob(statement, column);
  if (data != nullptr && sqlite3_column_bytes(statement, column) == int(hash.size())) {
    std::memcpy(hash.data(), data, hash.size());
  }
}

}  // namespace

std::string hash_text(const ContentHash& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : hash) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::unique_ptr<ManifestStore> ManifestStore::open(
    const std::string& path, std::int64_t run_start_s,
    std::function<void(const ManifestFinding&)> on_finding, std::string& problem) {
  std::unique_ptr<ManifestStore> store(new ManifestStore);
  store->run_start_s_ = run_start_s;
  store->on_finding_ = std::move(on_finding);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    problem = std::string("kann nicht geöffnet werden (") +
              (db != nullptr ? sqlite3_errmsg(db) : "kein Speicher") + ")";
    sqlite3_close(db);
    return nullptr;
  }
  store->db_ = db;
  sqlite3_busy_timeout(db, 2000);
  // The first statements read the file: one that is no database, or a damaged one, fails here.
  char* message = nullptr;
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                   &message) != SQLITE_OK ||
      sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    problem = std::string("ist keine lesbare Prüfsummenliste (") +
              (message != nullptr ? message : sqlite3_errmsg(db)) + ")";
    sqlite3_free(message);
    return nullptr;
  }
  sqlite3_stmt* format = nullptr;
  sqlite3_prepare_v2(db, "SELECT value FROM manifest WHERE key = 'format'", -1, &format, nullptr);
  int found_format = 0;
  if (format != nullptr && sqlite3_step(format) == SQLITE_ROW) {
    found_format = sqlite3_column_int(format, 0);
  }
  sqlite3_finalize(format);
  if (found_format != 0 && found_format != kFormat) {
    problem =
        "hat das Format " + std::to_string(found_format) + ", nicht " + std::to_string(kFormat);
    return nullptr;
  }
  const std::string begin = "INSERT OR REPLACE INTO manifest VALUES('format', " +
                            std::to_string(kFormat) + "); INSERT INTO runs(started_s) VALUES(" +
                            std::to_string(run_start_s) + ");";
  if (sqlite3_exec(db, begin.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    problem = std::string("kann nicht geschrieben werden (") +
              (message != nullptr ? message : sqlite3_errmsg(db)) + ")";
    sqlite3_free(message);
    return nullptr;
  }
  store->run_ = sqlite3_last_insert_rowid(db);
  if (sqlite3_prepare_v2(db, "SELECT size, mtime_ns, hash, verified_s FROM files WHERE path = ?1",
                         -1, &store->find_, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO files VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1,
                         &store->put_, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "UPDATE files SET seen_run = ?2 WHERE path = ?1", -1, &store->touch_,
                         nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    problem = std::string("ist keine lesbare Prüfsummenliste (") + sqlite3_errmsg(db) + ")";
    return nullptr;
  }
  return store;
}

ManifestStore::~ManifestStore() {
  sqlite3_finalize(find_);
  sqlite3_finalize(put_);
  sqlite3_finalize(touch_);
  if (db_ != nullptr) {
    // What this run recorded since the last batch stays: a run that ends without finish (an
    // unexpected failure) keeps it too.
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
}

void ManifestStore::fail(const char* what) {
  problem_ = std::string(what) + " (" + sqlite3_errmsg(db_) + ")";
  sqlite3_finalize(find_);
  sqlite3_finalize(put_);
  sqlite3_finalize(touch_);
  find_ = put_ = touch_ = nullptr;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
  db_ = nullptr;
}

bool ManifestStore::step_batch() {
  if (++in_batch_ < kBatchFiles) return true;
  in_batch_ = 0;
  if (sqlite3_exec(db_, "COMMIT; BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("kann nicht geschrieben werden");
    return false;
  }
  return true;
}

ManifestFinding ManifestStore::read_whole(const std::string& path,
                                          const DiskService::OpenedFile& file,
                                          const ContentHash& hash) {
  ManifestFinding finding;
  finding.path = path;
  finding.new_hash = hash;
  if (db_ == nullptr) return finding;
  sqlite3_bind_blob(find_, 1, path.data(), int(path.size()), SQLITE_STATIC);
  const int found = sqlite3_step(find_);
  if (found == SQLITE_ROW) {
    const std::int64_t size = sqlite3_column_int64(find_, 0);
    const std::int64_t mtime_ns = sqlite3_column_int64(find_, 1);
    blob_hash(find_, 2, finding.old_hash);
    finding.verified_s = sqlite3_column_int64(find_, 3);
    if (size != file.size_bytes || mtime_ns != file.modified_ns) {
      finding.kind = ManifestFinding::kUpdated;
    } else if (finding.old_hash != hash) {
      finding.kind = ManifestFinding::kChanged;
    } else {
      finding.kind = ManifestFinding::kUnchanged;
    }
  } else if (found != SQLITE_DONE) {
    sqlite3_reset(find_);
    fail("ist beschädigt");
    return finding;
  }
  sqlite3_reset(find_);
  int written = SQLITE_DONE;
  if (finding.kind == ManifestFinding::kChanged) {
    // The recorded content is the one the file was given: it stays, so that every later run
    // finds the change again until the file is restored or written anew.
    sqlite3_bind_blob(touch_, 1, path.data(), int(path.size()), SQLITE_STATIC);
    sqlite3_bind_int64(touch_, 2, run_);
    written = sqlite3_step(touch_);
    sqlite3_reset(touch_);
  } else {
    sqlite3_bind_blob(put_, 1, path.data(), int(path.size()), SQLITE_STATIC);
    sqlite3_bind_int64(put_, 2, file.size_bytes);
    sqlite3_bind_int64(put_, 3, file.modified_ns);
    sqlite3_bind_int64(put_, 4, file.changed_ns);
    sqlite3_bind_blob(put_, 5, hash.data(), int(hash.size()), SQLITE_STATIC);
    sqlite3_bind_int64(put_, 6, run_start_s_);
    sqlite3_bind_int64(put_, 7, run_);
    written = sqlite3_step(put_);
    sqlite3_reset(put_);
  }
  if (written != SQLITE_DONE) {
    fail("kann nicht geschrieben werden");
    return finding;
  }
  if (finding.kind != ManifestFinding::kUnchanged && on_finding_) on_finding_(finding);
  step_batch();
  return finding;
}

void ManifestStore::seen(const std::string& path) {
  if (db_ == nullptr) return;
  sqlite3_bind_blob(touch_, 1, path.data(), int(path.size()), SQLITE_STATIC);
  sqlite3_bind_int64(touch_, 2, run_);
  const int written = sqlite3_step(touch_);
  sqlite3_reset(touch_);
  if (written != SQLITE_DONE) {
    fail("kann nicht geschrieben werden");
    return;
  }
  step_batch();
}

void ManifestStore::finish(bool complete) {
  if (db_ == nullptr) return;
  if (complete) {
    sqlite3_stmt* gone = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT path, hash, verified_s FROM files WHERE seen_run != ?1", -1,
                           &gone, nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(gone, 1, run_);
      while (sqlite3_step(gone) == SQLITE_ROW) {
        ManifestFinding finding;
        finding.kind = ManifestFinding::kGone;
        const void* data = sqlite3_column_blob(gone, 0);
        finding.path.assign(static_cast<const char*>(data),
                            data != nullptr ? std::size_t(sqlite3_column_bytes(gone, 0)) : 0);
        blob_hash(gone, 1, finding.old_hash);
        finding.verified_s = sqlite3_column_int64(gone, 2);
        if (on_finding_) on_finding_(finding);
      }
    }
    sqlite3_finalize(gone);
    const std::string remove = "DELETE FROM files WHERE seen_run != " + std::to_string(run_);
    sqlite3_exec(db_, remove.c_str(), nullptr, nullptr, nullptr);
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("kann nicht geschrieben werden");
    return;
  }
  sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
}

}  // namespace scanwerk
