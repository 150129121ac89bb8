/*
 * Brings the agents that a gateway advertises for one provider connection into the connection's
 * App. It settles the gateway and the runtime key first, lists that gateway's candidates, then
 * imports or reconnects each match in turn. Each agent is written by its own calls, so a failure
 * midway returns the error without undoing the agents already handled.
 */
#include "server/api/providers/gateway_provider_agents.hpp"

#include <optional>
#include <vector>

#include "common/json/member.hpp"
#include "server/api/gateway_membership.hpp"
#include "server/db/agent_candidates.hpp"
#include "server/db/discovered_agents.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/provider_connection_rows.hpp"

namespace wexo::server::api {

namespace {

// Null for a missing member and for one that is not a string. The pointer refers into `object`,
// which must outlive it.
const std::string* string_member(const Json& object, std::string_view key) {
  const Json* value = json::find_member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool advertises(const db::GatewayAgentEntry& agent, const std::string& gateway_id, const std::string& runtime_key) {
  const std::string* key = string_member(agent.metadata, "providerKey");
  return agent.gateway_id == gateway_id && key != nullptr && *key == runtime_key && agent.status == "connected";
}

}  // namespace

// `connection` is a reference read across suspensions, so the caller must keep the row alive until
// the import completes.
asio::awaitable<Result<std::int64_t, ApiError>> import_gateway_provider_agents(
    const AppState& state, std::string slug, const db::ProviderConnectionRow& connection) {
  const db::Database& database = state.database;
  auto loading = database.get_project_by_slug(std::move(slug));
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(loading));

  const std::optional<std::string> configured = json::trimmed_string_member(connection.config, "gatewayId");
  std::string gateway_id = app.gateway_id;
  if (configured && !configured->empty()) {
    // A gateway named in the config must serve the App, as for every gateway an owner supplies.
    auto checking = gateway_serves_app(database, app, *configured);
    WEXO_CO_TRY(const bool serves, co_await std::move(checking));
    if (!serves) co_return unexpected(ApiError::forbidden());
    gateway_id = *configured;
  }
  // Only a missing or non-string member falls back to the source key; an empty string is used as
  // it stands, unlike a blank gatewayId.
  const std::string* runtime_member = string_member(connection.config, "runtimeProviderKey");
  const std::string runtime_key = runtime_member != nullptr ? *runtime_member : connection.source_key;

  auto listing = db::gateway_agent_candidates(database, std::vector<std::string>{gateway_id});
  WEXO_CO_TRY(const std::vector<db::GatewayAgentEntry> candidates, co_await std::move(listing));
  std::int64_t imported = 0;
  for (const db::GatewayAgentEntry& agent : candidates) {
    if (!advertises(agent, gateway_id, runtime_key)) continue;
    const std::string* type = string_member(agent.metadata, "providerType");
    // Agents are matched by the runtime key but looked up by the connection's own provider key,
    // the same one stored on import, so the two keys must not be swapped.
    WEXO_CO_TRY(const std::optional<db::DiscoveredAgentProfile> found,
                co_await database.find_discovered_agent_profile(app.id, agent.id, connection.provider_key, gateway_id));
    if (!found) {
      const db::DiscoveredAgent discovered{.gateway_id = gateway_id,
                                           .agent_id = agent.id,
                                           .agent_name = agent.name,
                                           .provider_key = connection.provider_key,
                                           .runtime_provider_key = runtime_key,
                                           .provider_type = type != nullptr ? *type : std::string("openclaw")};
      WEXO_CO_CHECK(co_await database.import_discovered_agent(app.id, discovered));
      // Counts new profiles only: with three matching agents, one of them already known, the
      // result is 2.
      ++imported;
      continue;
    }
    WEXO_CO_CHECK(co_await database.reconnect_discovered_agent(found->binding_id, gateway_id, agent.name));
    // Reconnecting applies to archived profiles too, but listing the binding on the App is kept
    // for unarchived ones.
    if (!found->archived) {
      auto listing_on_app = database.add_project_binding(app.id, found->binding_id);
      WEXO_CO_CHECK(co_await std::move(listing_on_app));
    }
  }
  co_return imported;
}

}  // namespace wexo::server::api
