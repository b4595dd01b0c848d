// A thin SQLite wrapper: every statement is prepared and its values bound, never spliced in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "control/base/result.h"

struct sqlite3;

namespace orvane::standin {

struct Blob {
  std::string bytes;
};
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string, Blob>;

struct Row {
  std::vector<SqlValue> cols;
  std::int64_t Int(std::size_t i) const;
  std::string Text(std::size_t i) const;  // text or blob bytes; "" for null
  bool Null(std::size_t i) const;
};

class Db {
 public:
  static base::Result<Db> Open(const std::string& path);
  Db(Db&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Db& operator=(Db&&) = delete;
  Db(const Db&) = delete;
  ~Db();

  base::Status Exec(const std::string& sql, const std::vector<SqlValue>& params = {});
  base::Result<std::vector<Row>> Query(const std::string& sql,
                                       const std::vector<SqlValue>& params = {});
  base::Result<std::optional<Row>> One(const std::string& sql,
                                       const std::vector<SqlValue>& params = {});
  // Several statements without parameters (the schema).
  base::Status Script(const std::string& sql);
  std::int64_t Changes() const;

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace orvane::standin
