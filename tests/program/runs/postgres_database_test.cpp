// The built program's PostgreSQL database going away under it: dropped while the Server runs, then
// created again empty under the same name. Requests that need the database are answered 503
// DATABASE_UNAVAILABLE with what happened, the log says why, and no schema is made in the new
// database behind the Server's back.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "tests/program/support/server_program.hpp"

namespace wexo::cli {
namespace postgres_database_test {

// The number of tables in the public schema of the database at `url`; -1 when it cannot be read.
int table_count(const std::string& url) {
  PGconn* conn = PQconnectdb(url.c_str());
  int count = -1;
  if (PQstatus(conn) == CONNECTION_OK) {
    PGresult* result = PQexec(conn, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'");
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1)
      count = std::stoi(PQgetvalue(result, 0, 0));
    PQclear(result);
  }
  PQfinish(conn);
  return count;
}

class PostgresDatabase : public wexo::testing::ServerProgramTest {
 protected:
  PostgresDatabase() : ServerProgramTest("postgres-database-admin-key-0123456789", "dep_postgres_database") {}

  Answer create_app(const std::string& name) { return call("POST", "/v1/apps", R"({"name":")" + name + "\"}"); }
  void expect_refused(const std::string& what, const std::string& message, const std::string& logged) {
    SCOPED_TRACE(what);
    for (const auto& [method, body] :
         {std::pair<std::string, std::optional<std::string>>{"POST", R"({"name":"x"})"}, {"GET", std::nullopt}}) {
      const Answer refused = call(method, "/v1/apps", body);
      EXPECT_EQ(refused.status, 503) << method << " " << refused.body;
      if (refused.status != 503) continue;
      EXPECT_EQ(refused.code(), "DATABASE_UNAVAILABLE");
      EXPECT_EQ(refused.message(), message);
    }
    EXPECT_TRUE(wexo_->wait_for_out(logged)) << wexo_->out().substr(0, 4000);
    EXPECT_EQ(call("GET", "/health", std::nullopt, std::nullopt).status, 200);
  }
};

TEST_P(PostgresDatabase, ADatabaseDroppedOrCreatedAgainUnderTheServerIsRefusedAndLogged) {
  ASSERT_EQ(create_app("Before").status, 201);
  db_->close();
  db_.reset();

  scratch_->drop();
  expect_refused("dropped", "the Server cannot connect to its database", "cannot connect to the Server's database: ");
  EXPECT_NE(wexo_->out().find("database \"" + scratch_->name() + "\" does not exist"), std::string::npos)
      << wexo_->out().substr(0, 4000);

  scratch_->create_again();
  expect_refused("created again", "the Server's database was dropped or replaced; restart the Server",
                 "the PostgreSQL database \"" + scratch_->name() + "\" is not the one the Server opened at start");
  EXPECT_EQ(table_count(scratch_->url()), 0) << "the running Server made no schema in the new database";
}

// The statement `sql` on a connection of its own to `url`; false when it failed.
bool run_sql(const std::string& url, const std::string& sql) {
  PGconn* conn = PQconnectdb(url.c_str());
  bool done = false;
  if (PQstatus(conn) == CONNECTION_OK) {
    PGresult* result = PQexec(conn, sql.c_str());
    done = PQresultStatus(result) == PGRES_TUPLES_OK || PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
  }
  PQfinish(conn);
  return done;
}

// PostgreSQL ending the Server's connections (as a stop does: "terminating connection due to
// administrator command") and then refusing new ones: every call is served or refused 503
// DATABASE_UNAVAILABLE, none is a bare 500, and the log names the cause.
TEST_P(PostgresDatabase, CallsWhileTheDatabaseEndsItsConnectionsAreServedOrRefusedAsUnavailable) {
  ASSERT_EQ(create_app("Before").status, 201);
  const std::string terminate = "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                                scratch_->name() + "' AND pid <> pg_backend_pid()";
  std::map<std::string, int> answers;  // "status code" -> how many
  auto tally = [&answers](const Answer& answer) {
    const std::string code = answer.status >= 400 && answer.json.is_object() ? answer.code() : "";
    ++answers[std::to_string(answer.status) + " " + code];
  };
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(run_sql(scratch_->url(), terminate));
    tally(call("GET", "/v1/apps"));
    tally(create_app("During " + std::to_string(round)));
  }
  const std::string server_url = wexo::testing::postgres_url().value();
  ASSERT_TRUE(run_sql(server_url, "ALTER DATABASE \"" + scratch_->name() + "\" WITH ALLOW_CONNECTIONS false"));
  ASSERT_TRUE(run_sql(server_url, terminate));
  for (int round = 0; round < 5; ++round) {
    tally(call("GET", "/v1/apps"));
    tally(create_app("Refused " + std::to_string(round)));
  }
  ASSERT_TRUE(run_sql(server_url, "ALTER DATABASE \"" + scratch_->name() + "\" WITH ALLOW_CONNECTIONS true"));
  std::string seen;
  for (const auto& [answer, count] : answers) seen += answer + ": " + std::to_string(count) + "\n";
  for (const auto& [answer, count] : answers) {
    EXPECT_TRUE(answer == "200 " || answer == "201 " || answer == "503 DATABASE_UNAVAILABLE") << seen;
  }
  EXPECT_GE(answers["503 DATABASE_UNAVAILABLE"], 10) << seen;
  EXPECT_TRUE(wexo_->wait_for_out("database request failed, answered 503 DATABASE_UNAVAILABLE: "))
      << wexo_->out().substr(0, 4000);
  // And once the database takes connections again, calls are served.
  Answer after = call("GET", "/v1/apps");
  for (int tries = 0; tries < 50 && after.status != 200; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = call("GET", "/v1/apps");
  }
  EXPECT_EQ(after.status, 200) << after.body;
}

INSTANTIATE_TEST_SUITE_P(Dialects, PostgresDatabase, ::testing::Values(sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace postgres_database_test
}  // namespace wexo::cli
