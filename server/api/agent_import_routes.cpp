/*
 * Handles the listing of agents that can become profiles of an App, and the import of one of them.
 * Both routes authorize the caller for the App named by the slug before they read its deployments'
 * gateways and the agents those gateways advertise. The listing merges these agents with the App's
 * archived profiles, using sets of provider keys and agent references to decide what appears. The
 * import narrows the advertised agents to one match and passes it to bring_in_agent, which
 * creates, reconnects or restores a profile before the detail document is rendered.
 */
#include "server/api/agent_import_routes.hpp"

#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/json/member.hpp"
#include "common/text/unicode.hpp"
#include "server/api/deployment_views.hpp"
#include "server/api/models/agent_candidate_views.hpp"
#include "server/api/profiles/profile_documents.hpp"
#include "server/api/validation/field_rules.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/agent_candidates.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/discovered_agents.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "server/error/json_response.hpp"

namespace wexo::server::api {

namespace {

// The text trimmed of Unicode white space when it is a protocol identifier.
Result<std::string, ApiError> validated_identifier(std::string_view label, std::string_view text) {
  // The view points into `text`, so the returned string is a copy that outlives the request body.
  // Since the check sees the trimmed text, " gw-1 " passes or fails exactly as "gw-1" does.
  const std::string_view trimmed = trim_whitespace(text);
  WEXO_CHECK(validate_protocol_identifier(label, trimmed));
  return std::string(trimmed);
}

// The profile of the agent after the import, reconnection or restore.
asio::awaitable<Result<db::AgentProfileRow, ApiError>> bring_in_agent(const db::Database& database,
                                                                      const db::ProjectRecord& app,
                                                                      const db::DiscoveredAgent& agent) {
  auto looking = database.find_discovered_agent_profile(app.id, agent.agent_id, agent.provider_key, agent.gateway_id);
  WEXO_CO_TRY(const std::optional<db::DiscoveredAgentProfile> found, co_await std::move(looking));
  if (!found) {
    // The import yields only a binding id, so the binding is read back to learn which profile it
    // belongs to.
    WEXO_CO_TRY(const Uuid binding_id, co_await database.import_discovered_agent(app.id, agent));
    WEXO_CO_CHECK(co_await database.add_project_binding(app.id, binding_id));
    WEXO_CO_TRY(const db::AgentBindingRow binding, co_await database.get_binding(binding_id));
    co_return co_await database.get_project_profile(app.id, binding.profile_id);
  }
  // Reconnecting comes before the archived test, so a restored profile and an active one both take
  // the gateway id and name of the current advertisement.
  auto reconnecting = database.reconnect_discovered_agent(found->binding_id, agent.gateway_id, agent.agent_name);
  WEXO_CO_CHECK(co_await std::move(reconnecting));
  // A restore supplies the profile row itself, so this path ends here and does not reach the
  // add_project_binding call below.
  if (found->archived) co_return co_await database.restore_profile(app.id, found->profile_id);
  WEXO_CO_CHECK(co_await database.add_project_binding(app.id, found->binding_id));
  co_return co_await database.get_project_profile(app.id, found->profile_id);
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> list_agent_candidates(const AppState& state, const net::HttpHeaders& headers,
                                                              AgentAppSlug slug) {
  const db::Database& database = state.database;
  // The last argument asks for read access only; the import passes true because it changes the
  // App.
  WEXO_CO_TRY(const db::ProjectRecord app, co_await auth::authorize_project_by_slug(*slug, state, headers, false));
  WEXO_CO_TRY(const std::unordered_set<std::string> served, co_await project_deployment_gateways(database, app));
  WEXO_CO_TRY(const std::vector<db::ProviderConnectionRow> connections,
              co_await database.list_provider_connections(app.slug));
  // This set decides which archived agents are shown. It is filled from the provider connections
  // here and from the advertised agents further down, and both must be done before the candidates
  // are built.
  std::unordered_set<std::string> known_keys;
  for (const db::ProviderConnectionRow& connection : connections) known_keys.insert(connection.provider_key);

  // Only the sessions of the App's gateways are read, so other Apps' gateways take no place in the
  // sessions' limit.
  std::vector<std::string> gateway_ids(served.begin(), served.end());
  auto gathering = db::gateway_agent_candidates(database, std::move(gateway_ids));
  WEXO_CO_TRY(std::vector<db::GatewayAgentEntry> advertised, co_await std::move(gathering));
  // Scoping has to come before the loop below, because known_keys must hold the gateway-scoped
  // provider keys rather than the ones the gateways sent.
  advertised = db::scope_gateway_candidates(std::move(advertised), std::set<std::string>(served.begin(), served.end()));
  for (const db::GatewayAgentEntry& agent : advertised) {
    // The metadata is free-form JSON, so the key may be absent or not a string. Such an agent adds
    // no known key but is still considered as a candidate below.
    const Json* key = json::find_member(agent.metadata, "providerKey");
    if (key != nullptr && key->is_string()) known_keys.insert(key->get<std::string>());
  }

  WEXO_CO_TRY(const std::vector<db::ProfileAgentRef> in_use, co_await database.list_profile_agent_refs(app.id));
  // An agent is identified by its provider key together with its id, so the same id under two
  // providers counts as two agents.
  AgentReferenceSet profile_refs;
  for (const db::ProfileAgentRef& ref : in_use) profile_refs.insert(ref.provider_key, ref.resource_id);
  WEXO_CO_TRY(const std::vector<db::ArchivedAgentRow> archived, co_await database.list_archived_agents(app.id));
  AgentReferenceSet archived_refs;
  for (const db::ArchivedAgentRow& row : archived) archived_refs.insert(row.provider_key, row.agent_id);

  Json candidates = Json::array();
  // With archived rows under keys A and B and only A in known_keys, just the row of A is listed.
  // Running this loop first puts archived profiles ahead of discovered agents in the answer.
  for (const db::ArchivedAgentRow& row : archived) {
    if (known_keys.contains(row.provider_key)) candidates.push_back(archived_agent_candidate_json(row));
  }
  for (const db::GatewayAgentEntry& agent : advertised) {
    // An empty optional means the agent is left out; the two reference sets let the call recognise
    // agents that already have an active or archived profile.
    if (auto record = discovered_agent_candidate_json(agent, profile_refs, archived_refs)) {
      candidates.push_back(std::move(*record));
    }
  }
  Json answer = Json::object();
  answer["candidates"] = std::move(candidates);
  co_return answer;
}

asio::awaitable<Result<router::WithStatus<JsonResponse>, ApiError>> import_project_agent(
    const AppState& state, const net::HttpHeaders& headers, AgentAppSlug slug,
    router::JsonBody<ImportProjectAgent> body) {
  const db::Database& database = state.database;
  WEXO_CO_TRY(const db::ProjectRecord app, co_await auth::authorize_project_by_slug(*slug, state, headers, true));
  // The first identifier that fails ends the request, before any gateway is looked up. The trimmed
  // values replace those of the body from here on, in the comparisons as well as in what is
  // stored.
  WEXO_CO_TRY(std::string gateway_id, validated_identifier("agent gateway id", body->gateway_id));
  WEXO_CO_TRY(std::string agent_id, validated_identifier("agent id", body->agent_id));
  WEXO_CO_TRY(std::string provider_key, validated_identifier("provider key", body->provider_key));

  // Only a gateway assigned to one of the App's deployments, whoever asks: the App's own gateway id
  // alone does not admit it.
  WEXO_CO_TRY(const std::unordered_set<std::string> served, co_await project_deployment_gateways(database, app));
  // This test precedes the search for the agent, so the refusal is the same whether or not the
  // gateway advertises it.
  if (!served.contains(gateway_id)) co_return unexpected(ApiError::forbidden());

  auto gathering = db::gateway_agent_candidates(database, std::vector<std::string>{gateway_id});
  WEXO_CO_TRY(const std::vector<db::GatewayAgentEntry> advertised, co_await std::move(gathering));
  std::optional<db::GatewayAgentEntry> candidate =
      db::find_gateway_provider_candidate(advertised, gateway_id, agent_id, provider_key);
  if (!candidate) co_return unexpected(ApiError::not_found());

  // The three identifiers are moved from here and must not be read afterwards. `provider_key`
  // keeps the key the caller sent, while `runtime_provider_key` comes from the candidate's
  // metadata, which must hold "providerKey" as a string by this point.
  const db::DiscoveredAgent agent{.gateway_id = std::move(gateway_id),
                                  .agent_id = std::move(agent_id),
                                  .agent_name = std::move(candidate->name),
                                  .provider_key = std::move(provider_key),
                                  .runtime_provider_key =
                                      json::find_member(candidate->metadata, "providerKey")->get<std::string>(),
                                  .provider_type = advertised_provider_type(candidate->metadata)};
  WEXO_CO_TRY(db::AgentProfileRow profile, co_await bring_in_agent(database, app, agent));
  auto rendering = profile_detail_document(database, std::move(profile), *state.version_capabilities);
  WEXO_CO_TRY(std::string document, co_await std::move(rendering));
  // The status is 201 whether the profile was created, reconnected or restored.
  co_return router::WithStatus<JsonResponse>{201, json_text_into_response(std::move(document))};
}

}  // namespace wexo::server::api
