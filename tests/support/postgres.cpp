/*
 * Finds the test server's URL in the environment and manages scratch databases on it. Each
 * statement runs over its own short libpq connection to the server URL, never to the scratch
 * database, because PostgreSQL refuses to drop the database a session is connected to.
 */
#include "tests/support/postgres.hpp"

#include <libpq-fe.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace wexo::testing {
namespace {

bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

void exec_or_throw(const std::string& url, const std::string& sql) {
  // PQconnectdb returns an object even when connecting fails, and it must still be released with
  // PQfinish.
  PGconn* conn = PQconnectdb(url.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string message = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("test PostgreSQL is unreachable: " + message);
  }
  PGresult* result = PQexec(conn, sql.c_str());
  // Only statements without a result set pass; a SELECT would count as failed.
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  std::string message = ok ? "" : PQresultErrorMessage(result);
  PQclear(result);
  PQfinish(conn);
  if (!ok) throw std::runtime_error("test PostgreSQL statement failed: " + message);
}

std::string with_database(const std::string& server_url, const std::string& name) {
  // The test URL always ends in "/<database>" with no query.
  auto slash = server_url.rfind('/');
  // A URL ending in "/main" with the name "wexo_test_7" becomes one ending in "/wexo_test_7".
  return server_url.substr(0, slash + 1) + name;
}

}  // namespace

std::optional<std::string> postgres_url() {
  const char* url = std::getenv("WEXO_TEST_PG_URL");
  // An empty variable counts as unset.
  if (url != nullptr && *url != '\0') return std::string(url);
  if (running_in_ci()) {
    ADD_FAILURE() << "WEXO_TEST_PG_URL must be set under CI: the PostgreSQL dialect is never skipped there";
  }
  return std::nullopt;
}

ScratchPostgresDatabase::ScratchPostgresDatabase(const std::string& server_url) : server_url_(server_url) {
  std::random_device device;
  std::uniform_int_distribution<unsigned long long> pick;
  // Lowercase letters, underscores and digits form a valid identifier, so the statements can use
  // it unquoted.
  name_ = "wexo_test_" + std::to_string(pick(device));
  exec_or_throw(server_url_, "CREATE DATABASE " + name_);
  url_ = with_database(server_url_, name_);
}

void ScratchPostgresDatabase::drop() const { exec_or_throw(server_url_, "DROP DATABASE " + name_ + " WITH (FORCE)"); }
void ScratchPostgresDatabase::create_again() const { exec_or_throw(server_url_, "CREATE DATABASE " + name_); }

ScratchPostgresDatabase::~ScratchPostgresDatabase() {
  try {
    // IF EXISTS covers a database that drop() already removed. Errors are swallowed because an
    // exception leaving a destructor would terminate the program.
    exec_or_throw(server_url_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (...) {
  }
}

}  // namespace wexo::testing
