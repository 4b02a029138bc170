// What a manifest's file holds, read with SQLite itself (not through the program's store): its
// records and whether the database is whole.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace scanwerk::manifest_testing {

// One value of `query` on the database at `path` opened read-only, as text; empty when the
// file cannot be opened or the query gives nothing.
inline std::string query_text(const std::string& path, const char* query) {
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

// The records of files; -1 when the database cannot be read.
inline std::int64_t row_count(const std::string& path) {
  const std::string rows = query_text(path, "SELECT count(*) FROM files");
  return rows.empty() ? -1 : std::stoll(rows);
}

// SQLite's own check of the whole database: "ok" when it is whole.
inline std::string integrity(const std::string& path) {
  return query_text(path, "PRAGMA integrity_check");
}

}  // namespace scanwerk::manifest_testing
