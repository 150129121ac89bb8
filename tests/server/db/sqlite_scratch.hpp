#pragma once
// A throwaway SQLite database for the schema and migration tests, opened through the SQL layer like
// a Server connection (foreign keys on, WAL, busy timeout), with small helpers on its raw handle to
// run SQL and read single values.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/sql/sqlite_connection.hpp"
#include "server/db/migration_connection.hpp"
#include "server/db/migration_sets.hpp"
#include "tests/server/db/migration_prefix.hpp"

namespace wexo::testing {

// The built-in SQLite set cut after `last_version`.
std::span<const server::db::Migration> sqlite_set_through(std::int64_t last_version);

class ScratchSqlite {
 public:
  ScratchSqlite();
  ~ScratchSqlite();
  ScratchSqlite(const ScratchSqlite&) = delete;
  ScratchSqlite& operator=(const ScratchSqlite&) = delete;

  sql::SqliteConnection& connection() const { return *connection_; }
  sqlite3* handle() const { return connection_->handle(); }
  const std::filesystem::path& path() const { return path_; }

  // Opens one more connection to the same file (for tests with two "processes").
  std::unique_ptr<sql::SqliteConnection> open_other() const;

  // Runs statements; returns the extended result code (0 when they all succeed). A transaction
  // left open by a failure is rolled back.
  int run(std::string_view sql) const;
  // Runs statements that must succeed; a failure is a fatal test failure.
  void exec(std::string_view sql) const;
  // The first column of the first row as text (hex for blobs), or nothing without a row / on NULL.
  std::optional<std::string> text(std::string_view sql) const;
  std::int64_t integer(std::string_view sql) const;
  // The first column of every row, as text.
  std::vector<std::string> column(std::string_view sql) const;
  // The message of the last failure of run() or exec().
  std::string last_error() const;

  // Applies the migrations of the built-in SQLite set up to and including `last_version`.
  void migrate_through(std::int64_t last_version) const;

 private:
  std::filesystem::path path_;
  std::unique_ptr<sql::SqliteConnection> connection_;
  mutable std::string last_error_;
};

namespace scratch_detail {

inline std::unique_ptr<sql::SqliteConnection> open_connection(const std::filesystem::path& path) {
  sql::SqliteOptions options;
  options.filename = path.string();
  auto connection = sql::SqliteConnection::open(options);
  if (!connection) {
    ADD_FAILURE() << "cannot open " << path << ": " << connection.error().debug();
    return nullptr;
  }
  return std::move(connection).value();
}

inline std::string cell(sqlite3_stmt* statement, int index) {
  switch (sqlite3_column_type(statement, index)) {
    case SQLITE_BLOB: {
      static constexpr char digits[] = "0123456789abcdef";
      const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(statement, index));
      std::string hex;
      for (int i = 0; i < sqlite3_column_bytes(statement, index); ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
      }
      return hex;
    }
    default: return reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  }
}

inline std::vector<std::optional<std::string>> first_column(sqlite3* handle, std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  std::vector<std::optional<std::string>> values;
  if (sqlite3_prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(handle) << " in " << sql;
    return values;
  }
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    if (sqlite3_column_type(statement, 0) == SQLITE_NULL) {
      values.emplace_back();
    } else {
      values.emplace_back(cell(statement, 0));
    }
  }
  if (rc != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(handle) << " in " << sql;
  sqlite3_finalize(statement);
  return values;
}

}  // namespace scratch_detail

inline ScratchSqlite::ScratchSqlite() {
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("wexo-sqlite-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".db");
  std::filesystem::remove(path_);
  connection_ = scratch_detail::open_connection(path_);
}

inline ScratchSqlite::~ScratchSqlite() {
  connection_.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(path_.string() + suffix);
  }
}

inline std::unique_ptr<sql::SqliteConnection> ScratchSqlite::open_other() const {
  return scratch_detail::open_connection(path_);
}

inline int ScratchSqlite::run(std::string_view sql) const {
  const std::string text(sql);
  const int rc = sqlite3_exec(handle(), text.c_str(), nullptr, nullptr, nullptr);
  const int code = rc == SQLITE_OK ? 0 : sqlite3_extended_errcode(handle());
  last_error_ = rc == SQLITE_OK ? "" : sqlite3_errmsg(handle());
  if (!sqlite3_get_autocommit(handle())) sqlite3_exec(handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  return code;
}

inline void ScratchSqlite::exec(std::string_view sql) const {
  const int rc = run(sql);
  ASSERT_EQ(rc, 0) << last_error() << "\nin: " << sql;
}

inline std::optional<std::string> ScratchSqlite::text(std::string_view sql) const {
  auto values = scratch_detail::first_column(handle(), sql);
  if (values.empty()) return std::nullopt;
  return values.front();
}

inline std::int64_t ScratchSqlite::integer(std::string_view sql) const {
  auto value = text(sql);
  EXPECT_TRUE(value.has_value()) << sql;
  return value ? std::stoll(*value) : -1;
}

inline std::vector<std::string> ScratchSqlite::column(std::string_view sql) const {
  std::vector<std::string> out;
  for (auto& value : scratch_detail::first_column(handle(), sql)) {
    out.push_back(value.value_or("NULL"));
  }
  return out;
}

inline std::string ScratchSqlite::last_error() const { return last_error_; }

inline void ScratchSqlite::migrate_through(std::int64_t last_version) const {
  auto result = server::db::run_migrations(*connection_, sqlite_set_through(last_version));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
}

inline std::span<const server::db::Migration> sqlite_set_through(std::int64_t last_version) {
  return migrations_through(server::db::sqlite_migrations(), last_version);
}

}  // namespace wexo::testing
