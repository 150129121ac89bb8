/*
 * Carries out the migration runner's steps directly through the SQLite C API on a borrowed handle.
 * Single statements with parameters pass through one helper that prepares, binds, steps and
 * collects rows as a pair of integer and bytes, a shape wide enough for all the history queries
 * here. Whole migration scripts take another path, since a prepared statement holds only one SQL
 * statement. Errors are returned as SQLite's own message text.
 */
#include "server/db/migrate_sqlite.hpp"

#include <memory>
#include <variant>

#include <sqlite3.h>

#include "server/db/migration_history.hpp"

namespace wexo::server::db {
namespace {

using Bind = std::variant<std::int64_t, std::string_view, std::span<const std::uint8_t>>;
using Row = std::vector<Bind>;

// SQLite keeps only the latest error per connection, so the text must be copied before another
// call on the handle replaces it.
std::string message(sqlite3* handle) { return sqlite3_errmsg(handle); }

// $N placeholders are SQLite's ?N: the texts run unchanged.
Result<std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>>, std::string> query(
    sqlite3* handle, std::string_view sql, std::initializer_list<Bind> binds) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed along, so the view needs no terminating zero. Only the first statement in
  // the text is compiled.
  if (sqlite3_prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    return unexpected(message(handle));
  }
  // Finalizes the statement on every way out, including the early error returns below.
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
  // SQLite counts parameters from 1, and the list must follow the order in which the placeholders
  // first appear.
  int index = 1;
  for (const auto& bind : binds) {
    int rc = SQLITE_OK;
    if (auto* number = std::get_if<std::int64_t>(&bind)) {
      rc = sqlite3_bind_int64(raw, index, *number);
    } else if (auto* text = std::get_if<std::string_view>(&bind)) {
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the view need not outlive
      // the call.
      rc = sqlite3_bind_text(raw, index, text->data(), static_cast<int>(text->size()),
                             SQLITE_TRANSIENT);
    } else {
      auto bytes = std::get<std::span<const std::uint8_t>>(bind);
      rc = sqlite3_bind_blob(raw, index, bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return unexpected(message(handle));
    ++index;
  }
  std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> rows;
  for (;;) {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return unexpected(message(handle));
    std::pair<std::int64_t, std::vector<std::uint8_t>> row;
    const int columns = sqlite3_column_count(raw);
    if (columns > 0 && sqlite3_column_type(raw, 0) == SQLITE_INTEGER) {
      row.first = sqlite3_column_int64(raw, 0);
    }
    // Finds the checksum whether or not a version precedes it. For (version, checksum) column 0 is
    // an integer, so column 1 is read; for a lone checksum column 0 is the blob. For a lone
    // version the index becomes 1 with only 1 column, so the bytes stay empty.
    const int blob_column = sqlite3_column_type(raw, 0) == SQLITE_BLOB ? 0 : 1;
    if (blob_column < columns) {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(raw, blob_column));
      row.second.assign(data, data + sqlite3_column_bytes(raw, blob_column));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<void, std::string> exec(sqlite3* handle, std::string_view sql,
                               std::initializer_list<Bind> binds = {}) {
  // Stepping still runs to the end, so a statement takes full effect before its rows are dropped.
  return query(handle, sql, binds).transform([](auto&&) {});
}

}  // namespace

Result<void, std::string> SqliteMigrationConnection::create_history() {
  return exec(handle_, migration_history::kCreateSqlite);
}

Result<std::optional<std::int64_t>, std::string> SqliteMigrationConnection::first_dirty_version() {
  WEXO_TRY(auto rows, query(handle_, migration_history::kFirstDirty, {}));
  if (rows.empty()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(rows.front().first);
}

Result<std::vector<AppliedMigration>, std::string> SqliteMigrationConnection::applied_migrations() {
  WEXO_TRY(auto rows, query(handle_, migration_history::kApplied, {}));
  std::vector<AppliedMigration> applied;
  for (auto& [version, checksum] : rows) applied.push_back({version, std::move(checksum)});
  return applied;
}

Result<void, std::string> SqliteMigrationConnection::begin() {
  return exec(handle_, "BEGIN IMMEDIATE");
}

Result<std::optional<std::vector<std::uint8_t>>, std::string>
SqliteMigrationConnection::recorded_checksum(std::int64_t version) {
  WEXO_TRY(auto rows, query(handle_, migration_history::kChecksumOf, {version}));
  if (rows.empty()) return std::optional<std::vector<std::uint8_t>>();
  return std::optional(std::move(rows.front().second));
}

Result<void, std::string> SqliteMigrationConnection::execute_script(std::string_view sql) {
  // sqlite3_exec reads up to a terminating zero, which a string_view does not promise, hence the
  // copy.
  const std::string text(sql);
  char* error = nullptr;
  // Runs the statements one after another and stops at the first that fails. Those before it stay
  // in the open transaction until the caller rolls back.
  if (sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string detail = error ? error : message(handle_);
    // The message was allocated by SQLite and must be freed by it, after the copy above; a null
    // pointer is accepted.
    sqlite3_free(error);
    return unexpected(std::move(detail));
  }
  return {};
}

Result<void, std::string> SqliteMigrationConnection::record(const Migration& migration,
                                                            std::span<const std::uint8_t> checksum) {
  return exec(handle_, migration_history::kRecord,
              {migration.version, migration.description, checksum});
}

Result<void, std::string> SqliteMigrationConnection::commit() { return exec(handle_, "COMMIT"); }

void SqliteMigrationConnection::rollback() {
  // Autocommit is off only while a transaction is open. SQLite ends the transaction itself on some
  // errors, and a ROLLBACK after that would fail.
  if (!sqlite3_get_autocommit(handle_)) (void)exec(handle_, "ROLLBACK");
}

Result<void, std::string> SqliteMigrationConnection::set_execution_time(std::int64_t version,
                                                                        std::int64_t nanoseconds) {
  // The nanoseconds are bound first and the version second, the reverse of this method's
  // parameters.
  return exec(handle_, migration_history::kSetExecutionTime, {nanoseconds, version});
}

}  // namespace wexo::server::db
