// The Database methods of one area, Agent Gateway sessions: defined in gateway_sessions.cpp (all in
// server/db/). Part of the class body: server/db/database.hpp includes it between the braces of
// class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// The 200 most recently connected sessions of every gateway, whatever their status, newest first;
// equal connection times come in no fixed order.
Awaitable<Result<std::vector<GatewaySessionRow>, ApiError>> list_gateway_sessions() const;
// The same over the sessions of the given gateways only. The gateways are chosen before the limit,
// so other gateways' sessions never crowd theirs out. No gateways: an empty list, no statement.
Awaitable<Result<std::vector<GatewaySessionRow>, ApiError>> list_gateway_sessions_of(
    std::vector<std::string> gateway_ids) const;
// The connected ones among the sessions list_gateway_sessions_of reads, newest first. Where equal
// connection times straddle the limit, a connected session among them is read whenever fewer than
// 200 of those gateways' sessions connected after it.
Awaitable<Result<std::vector<GatewaySessionRow>, ApiError>> list_connected_gateway_sessions_of(
    std::vector<std::string> gateway_ids) const;
