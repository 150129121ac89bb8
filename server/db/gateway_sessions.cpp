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
      .sqlite = "SELECT " WEXO_GATEWAY_SESSION_COLUMNS
                " FROM agent_gateway_sessions "
                "WHERE gateway_id IN (SELECT value FROM json_each($1)) ORDER BY connected_at DESC LIMIT 200",
      .postgres = "SELECT " WEXO_GATEWAY_SESSION_COLUMNS
                  " FROM agent_gateway_sessions "
                  "WHERE gateway_id = ANY($1) ORDER BY connected_at DESC LIMIT 200"};
  co_return co_await fetch_all<GatewaySessionRow>(pool(), q, gateway_ids);
}

Awaitable<Result<std::vector<GatewaySessionRow>, ApiError>> Database::list_connected_gateway_sessions_of(
    std::vector<std::string> gateway_ids) const {
  if (gateway_ids.empty()) co_return std::vector<GatewaySessionRow>{};
  // A session is among its gateways' 200 newest when fewer than 200 of their sessions connected
  // after it: no 200th one newer than it exists. The connected rows (one a gateway at most) come
  // from the partial index, and each asks the gateway index for at most 200 entries, so neither
  // the other sessions' rows nor a sort of all of them is needed. One gateway (the usual case) is
  // compared directly, which spares SQLite building a list for each of the two tests.
  static constexpr sql::Statement one = sql::Statement::both(
      "SELECT " WEXO_GATEWAY_SESSION_COLUMNS
      " FROM agent_gateway_sessions s WHERE status = 'connected' "
      "AND gateway_id = $1 AND NOT EXISTS (SELECT 1 FROM agent_gateway_sessions n WHERE n.gateway_id = $1 "
      "AND n.connected_at > s.connected_at LIMIT 1 OFFSET 199) ORDER BY connected_at DESC");
  static constexpr sql::Statement many{
      .sqlite = "SELECT " WEXO_GATEWAY_SESSION_COLUMNS
                " FROM agent_gateway_sessions s WHERE status = 'connected' "
                "AND gateway_id IN (SELECT value FROM json_each($1)) AND NOT EXISTS (SELECT 1 FROM "
                "agent_gateway_sessions n WHERE n.gateway_id IN (SELECT value FROM json_each($1)) "
                "AND n.connected_at > s.connected_at LIMIT 1 OFFSET 199) ORDER BY connected_at DESC",
      .postgres = "SELECT " WEXO_GATEWAY_SESSION_COLUMNS
                  " FROM agent_gateway_sessions s WHERE status = 'connected' "
                  "AND gateway_id = ANY($1) AND NOT EXISTS (SELECT 1 FROM agent_gateway_sessions n "
                  "WHERE n.gateway_id = ANY($1) AND n.connected_at > s.connected_at LIMIT 1 OFFSET 199) "
                  "ORDER BY connected_at DESC"};
  if (gateway_ids.size() == 1) co_return co_await fetch_all<GatewaySessionRow>(pool(), one, gateway_ids.front());
  co_return co_await fetch_all<GatewaySessionRow>(pool(), many, gateway_ids);
}

}  // namespace wexo::server::db
