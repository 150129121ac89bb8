#pragma once
// The agents that recent gateway sessions advertised, one entry per gateway, provider key and agent.

#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "server/db/database.hpp"
#include "server/db/gateway_names.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::db {

// Walks the sessions in their order and each one's agents array in its order (an agents value that
// is not an array gives nothing). An element counts when it is an object whose "id" is a string
// with something left after trimming Unicode white space: the entry has the session's gateway id and
// status, that trimmed id, the agent's name (discovered_agent_name of a string "name", else the id)
// and its "metadata" when that is an object (else {}). The first entry of each (gateway id, the
// metadata's string "providerKey" or "", trimmed id) is kept; later ones are dropped.
std::vector<GatewayAgentEntry> agent_candidates_from_sessions(std::span<const GatewaySessionRow> sessions);

// The candidates of the 200 most recently connected sessions of all gateways.
Awaitable<Result<std::vector<GatewayAgentEntry>, ApiError>> gateway_agent_candidates(const Database& database);
// The candidates of the 200 most recently connected sessions of the given gateways (an App's):
// sessions of other gateways take no place in those 200.
Awaitable<Result<std::vector<GatewayAgentEntry>, ApiError>> gateway_agent_candidates(
    const Database& database, std::vector<std::string> gateway_ids);

}  // namespace wexo::server::db
