// The built program's PostgreSQL database going away under it: dropped while the Server runs, then
// created again empty under the same name. Requests that need the database are answered 503
// DATABASE_UNAVAILABLE with what happened, the log says why, and no schema is made in the new
// database behind the Server's back.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <string>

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

INSTANTIATE_TEST_SUITE_P(Dialects, PostgresDatabase, ::testing::Values(sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace postgres_database_test
}  // namespace wexo::cli
