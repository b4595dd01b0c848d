/*
 * Wraps one SQLite connection. Open makes the file owner-only before SQLite opens it. Query
 * prepares a statement, binds each SqlValue by position and copies every result row into Row
 * values. Exec and One are Query with the rows dropped or cut to the first, and Script runs
 * parameterless multi-statement text through sqlite3_exec. Rows own copies of their bytes, so they
 * outlive the statement, which a Stmt finalizes when Query returns.
 */
#include "standin/db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

namespace orvane::standin {

// Gives 0 when the index is past the row or the column holds text, a blob or null rather than an
// integer.
std::int64_t Row::Int(std::size_t i) const {
  if (i < cols.size())
    if (auto* v = std::get_if<std::int64_t>(&cols[i])) return *v;
  return 0;
}
// Blob bytes come back as text too; an integer, a null or an index past the row gives "".
std::string Row::Text(std::size_t i) const {
  if (i < cols.size()) {
    if (auto* s = std::get_if<std::string>(&cols[i])) return *s;
    if (auto* b = std::get_if<Blob>(&cols[i])) return b->bytes;
  }
  return {};
}
bool Row::Null(std::size_t i) const {
  return i >= cols.size() || std::holds_alternative<std::nullptr_t>(cols[i]);
}

base::Result<Db> Db::Open(const std::string& path) {
  // The store holds signing keys: a new file is the owner's alone before any byte is written.
  if (path != ":memory:" && !path.starts_with("file:")) {
    // An existing file keeps the mode it has, and a failed open here is ignored: sqlite3_open_v2
    // then reports the problem.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A null handle means SQLite couldn't allocate one; otherwise the handle carries the message
    // and must still be closed.
    std::string msg = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return base::Error(fmt::format("standin: open {}: {}", path, msg));
  }
  // Waits up to 5 seconds on a locked database before a statement fails with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  return Db(db);
}

Db::~Db() {
  if (db_ != nullptr) sqlite3_close(db_);
}

namespace {

struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

base::Status prepare(sqlite3* db, const std::string& sql, const std::vector<SqlValue>& params,
                     Stmt& st) {
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st.s, nullptr) !=
      SQLITE_OK)
    return base::Error(fmt::format("standin: sql: {}", sqlite3_errmsg(db)));
  for (std::size_t i = 0; i < params.size(); ++i) {
    int idx = static_cast<int>(i + 1);
    int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(st.s, idx);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(st.s, idx, v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so the bound values need not outlive
            // this call.
            return sqlite3_bind_text(st.s, idx, v.data(), static_cast<int>(v.size()),
                                     SQLITE_TRANSIENT);
          } else {
            return sqlite3_bind_blob(st.s, idx, v.bytes.data(), static_cast<int>(v.bytes.size()),
                                     SQLITE_TRANSIENT);
          }
        },
        params[i]);
    if (rc != SQLITE_OK) return base::Error(fmt::format("standin: sql bind: {}", sqlite3_errmsg(db)));
  }
  return {};
}

}  // namespace

base::Status Db::Exec(const std::string& sql, const std::vector<SqlValue>& params) {
  ORVANE_TRY(auto rows, Query(sql, params));
  (void)rows;
  return {};
}

base::Result<std::vector<Row>> Db::Query(const std::string& sql,
                                         const std::vector<SqlValue>& params) {
  Stmt st;
  ORVANE_CHECK(prepare(db_, sql, params, st));
  std::vector<Row> out;
  for (;;) {
    int rc = sqlite3_step(st.s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return base::Error(fmt::format("standin: sql: {}", sqlite3_errmsg(db_)));
    Row r;
    int n = sqlite3_column_count(st.s);
    for (int i = 0; i < n; ++i) {
      switch (sqlite3_column_type(st.s, i)) {
        case SQLITE_INTEGER:
          r.cols.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st.s, i)));
          break;
        case SQLITE_TEXT:
          // The length comes from sqlite3_column_bytes, so text with embedded NUL bytes is copied
          // whole.
          r.cols.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st.s, i)),
                                          static_cast<std::size_t>(sqlite3_column_bytes(st.s, i))));
          break;
        case SQLITE_BLOB: {
          const void* p = sqlite3_column_blob(st.s, i);
          auto len = static_cast<std::size_t>(sqlite3_column_bytes(st.s, i));
          // A zero-length blob can come back as a null pointer; it is stored as an empty Blob.
          r.cols.emplace_back(Blob{p != nullptr ? std::string(static_cast<const char*>(p), len) : ""});
          break;
        }
        case SQLITE_FLOAT:
          // SqlValue has no floating alternative, so a REAL column is read as an int64 with its
          // fraction dropped.
          r.cols.emplace_back(static_cast<std::int64_t>(sqlite3_column_double(st.s, i)));
          break;
        default:
          r.cols.emplace_back(nullptr);
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

base::Result<std::optional<Row>> Db::One(const std::string& sql, const std::vector<SqlValue>& params) {
  ORVANE_TRY(auto rows, Query(sql, params));
  // No row is an empty optional, not an error; rows after the first are read and discarded.
  if (rows.empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(rows.front()));
}

base::Status Db::Script(const std::string& sql) {
  char* err = nullptr;
  // sqlite3_exec runs each statement in the text in turn and stops at the first failure; err is
  // allocated by SQLite and freed with sqlite3_free.
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err != nullptr ? err : "unknown";
    sqlite3_free(err);
    return base::Error(fmt::format("standin: sql: {}", msg));
  }
  return {};
}

// Counts rows changed by the most recent INSERT, UPDATE or DELETE on this connection.
std::int64_t Db::Changes() const { return sqlite3_changes64(db_); }

}  // namespace orvane::standin
