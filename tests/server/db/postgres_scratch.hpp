#pragma once
// A throwaway PostgreSQL database for the schema and migration tests, opened through the SQL layer
// like a Server connection, with small helpers on its raw handle to run SQL and read values in
// their text form. The counterpart of ScratchSqlite (sqlite_scratch.hpp).

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/sql/pg_connection.hpp"
#include "server/db/migration_connection.hpp"
#include "server/db/migration_sets.hpp"
#include "tests/server/db/migration_prefix.hpp"
#include "tests/support/postgres.hpp"

namespace wexo::testing {

// The built-in PostgreSQL set cut after `last_version`.
inline std::span<const server::db::Migration> postgres_set_through(std::int64_t last_version) {
  return migrations_through(server::db::postgres_migrations(), last_version);
}

class ScratchPostgres {
 public:
  // A fresh database on the server of `server_url` (WEXO_REQUIRE_POSTGRES gives it).
  explicit ScratchPostgres(const std::string& server_url) : database_(server_url), connection_(open_other()) {}
  ScratchPostgres(const ScratchPostgres&) = delete;
  ScratchPostgres& operator=(const ScratchPostgres&) = delete;

  sql::PgConnection& connection() const { return *connection_; }
  PGconn* handle() const { return connection_->handle(); }
  const std::string& url() const { return database_.url(); }

  // One more connection to the same database (a second Server process).
  std::unique_ptr<sql::PgConnection> open_other() const {
    auto options = sql::parse_postgres_url(database_.url());
    if (!options) {
      ADD_FAILURE() << options.error().debug();
      return nullptr;
    }
    auto connection = sql::PgConnection::connect(*options);
    if (!connection) {
      ADD_FAILURE() << "cannot connect: " << connection.error().debug();
      return nullptr;
    }
    return std::move(connection).value();
  }

  // Runs statements; returns the SQLSTATE of the failure, or "" when they all succeed. A
  // transaction left open by a failure is rolled back.
  std::string run(std::string_view sql) const {
    PGresult* result = PQexec(handle(), std::string(sql).c_str());
    const auto status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
    const char* state = ok ? nullptr : PQresultErrorField(result, PG_DIAG_SQLSTATE);
    std::string code = ok ? "" : (state ? state : "?????");
    last_error_ = ok ? "" : PQresultErrorMessage(result);
    PQclear(result);
    if (PQtransactionStatus(handle()) != PQTRANS_IDLE) PQclear(PQexec(handle(), "ROLLBACK"));
    return code;
  }
  // Runs statements that must succeed; a failure is a fatal test failure.
  void exec(std::string_view sql) const { ASSERT_EQ(run(sql), "") << last_error() << "\nin: " << sql; }
  // The first column of the first row in PostgreSQL's text form, or nothing without a row / on NULL.
  std::optional<std::string> text(std::string_view sql) const {
    auto values = first_column(sql);
    if (values.empty()) return std::nullopt;
    return values.front();
  }
  std::int64_t integer(std::string_view sql) const {
    auto value = text(sql);
    EXPECT_TRUE(value.has_value()) << sql;
    return value ? std::stoll(*value) : -1;
  }
  // The first column of every row, NULL as "NULL".
  std::vector<std::string> column(std::string_view sql) const {
    std::vector<std::string> out;
    for (auto& value : first_column(sql)) out.push_back(value.value_or("NULL"));
    return out;
  }
  // The message of the last failure of run() or exec().
  std::string last_error() const { return last_error_; }

  // Applies the migrations of the built-in PostgreSQL set up to and including `last_version`.
  void migrate_through(std::int64_t last_version) const {
    auto result = server::db::run_migrations(*connection_, postgres_set_through(last_version));
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
  }

 private:
  std::vector<std::optional<std::string>> first_column(std::string_view sql) const {
    std::vector<std::optional<std::string>> values;
    PGresult* result = PQexec(handle(), std::string(sql).c_str());
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      ADD_FAILURE() << PQresultErrorMessage(result) << " in " << sql;
    } else {
      for (int row = 0; row < PQntuples(result); ++row) {
        if (PQgetisnull(result, row, 0)) {
          values.emplace_back();
        } else {
          values.emplace_back(PQgetvalue(result, row, 0));
        }
      }
    }
    PQclear(result);
    if (PQtransactionStatus(handle()) != PQTRANS_IDLE) PQclear(PQexec(handle(), "ROLLBACK"));
    return values;
  }

  ScratchPostgresDatabase database_;
  std::unique_ptr<sql::PgConnection> connection_;
  mutable std::string last_error_;
};

}  // namespace wexo::testing
