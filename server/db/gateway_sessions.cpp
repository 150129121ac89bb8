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

Awaitable<Result<std::vector<GatewaySessionRow>, ApiError>> Database::list_connected_gateway_sessions_of(
    std::vector<std::string> gateway_ids) const {
  if (gateway_ids.empty()) co_return std::vector<GatewaySessionRow>{};
  // The limit picks the same 200 sessions as list_gateway_sessions_of; only the connected ones among
  // them are read whole, so the others' agents and metadata are neither sent nor decoded.
  static constexpr sql::Statement q{
      .sqlite = "SELECT " WEXO_GATEWAY_SESSION_COLUMNS " FROM agent_gateway_sessions WHERE status = 'connected' "
                "AND id IN (SELECT id FROM agent_gateway_sessions WHERE gateway_id IN (SELECT value FROM json_each($1)) "
                "ORDER BY connected_at DESC LIMIT 200) ORDER BY connected_at DESC",
      .postgres = "SELECT " WEXO_GATEWAY_SESSION_COLUMNS " FROM agent_gateway_sessions WHERE status = 'connected' "
                  "AND id IN (SELECT id FROM agent_gateway_sessions WHERE gateway_id = ANY($1) "
                  "ORDER BY connected_at DESC LIMIT 200) ORDER BY connected_at DESC"};
  co_return co_await fetch_all<GatewaySessionRow>(pool(), q, gateway_ids);
}

}  // namespace wexo::server::db
