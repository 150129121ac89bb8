// Reading the recorded Agent Gateway sessions, newest connection first.
#include "server/db/database.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

Awaitable<Result<std::vector<GatewaySessionRow>, ApiError>> Database::list_gateway_sessions() const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT " WEXO_GATEWAY_SESSION_COLUMNS " FROM agent_gateway_sessions ORDER BY connected_at DESC LIMIT 200");
  co_return co_await fetch_all<GatewaySessionRow>(pool(), q);
}

Awaitable<Result<std::vector<GatewaySessionRow>, ApiError>> Database::list_gateway_sessions_of(
    std::vector<std::string> gateway_ids) const {
  if (gateway_ids.empty()) co_return std::vector<GatewaySessionRow>{};
  // The list binds as a JSON array text in SQLite and as TEXT[] in PostgreSQL.
  static constexpr sql::Statement q{
      .sqlite = "SELECT " WEXO_GATEWAY_SESSION_COLUMNS " FROM agent_gateway_sessions "
                "WHERE gateway_id IN (SELECT value FROM json_each($1)) ORDER BY connected_at DESC LIMIT 200",
      .postgres = "SELECT " WEXO_GATEWAY_SESSION_COLUMNS " FROM agent_gateway_sessions "
                  "WHERE gateway_id = ANY($1) ORDER BY connected_at DESC LIMIT 200"};
  co_return co_await fetch_all<GatewaySessionRow>(pool(), q, gateway_ids);
}

}  // namespace wexo::server::db
