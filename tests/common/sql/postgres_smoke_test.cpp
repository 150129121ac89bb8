// The throwaway PostgreSQL that `make test` starts is reachable through libpq.
#include <libpq-fe.h>

#include "tests/support/postgres.hpp"

namespace postgres_smoke_test {

TEST(PostgresSmoke, SelectOneOnScratchDatabase) {
  WEXO_REQUIRE_POSTGRES(server);
  wexo::testing::ScratchPostgresDatabase scratch(server);
  PGconn* conn = PQconnectdb(scratch.url().c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  PGresult* result = PQexec(conn, "select 1");
  ASSERT_EQ(PQresultStatus(result), PGRES_TUPLES_OK);
  EXPECT_STREQ(PQgetvalue(result, 0, 0), "1");
  PQclear(result);
  PQfinish(conn);
}

}  // namespace postgres_smoke_test
