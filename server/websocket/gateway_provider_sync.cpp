/*
 * Turns the provider metadata of a gateway's agents into connection and profile rows.
 * sync_gateway_providers reads the gateway's Apps once, puts them in a fixed order and runs
 * sync_agent_in_project for every usable agent in each of them. The metadata readers are lenient:
 * a missing or badly typed value gives a default, not an error. Database and encryption errors are
 * not absorbed; they end the whole sync. gateway_provider_config puts the values together and
 * tests them against the runtime manifest rules before they are stored.
 */
#include "server/websocket/gateway_provider_sync.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "common/json/member.hpp"
#include "common/text/unicode.hpp"
#include "gateway/protocol/field_checks.hpp"
#include "runtime/manifest/model.hpp"
#include "runtime/manifest/validation.hpp"
#include "server/auth/provider_secret.hpp"
#include "server/db/discovered_agents.hpp"
#include "server/db/gateway_names.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/provider_connection_rows.hpp"

namespace wexo::server {

namespace {

// The member when it is a string.
const std::string* string_member(const Json& object, std::string_view key) {
  // The result points into the given object, so it may be used only while that object lives
  // unchanged.
  const Json* value = json::find_member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Reduces the protocol check to yes or no; the reason for a refusal is dropped, since callers fall
// back or skip.
bool is_identifier(std::string_view label, std::string_view text) {
  return protocol::validate_protocol_identifier(label, text).has_value();
}

// "providerType" when it is a valid identifier; "openclaw" when absent or not a string; "gateway"
// for a string that is not an identifier.
std::string agent_provider_type(const Json& metadata) {
  const std::string* type = string_member(metadata, "providerType");
  if (type == nullptr) return "openclaw";
  return is_identifier("provider type", *type) ? *type : std::string("gateway");
}

// "providerName" exactly as sent when it holds something besides white space; else the agent's name.
std::string provider_display_name(const protocol::AgentDescriptor& agent) {
  const std::string* name = string_member(agent.metadata, "providerName");
  // The trimmed text serves only for the test: a name sent with spaces around it is stored with
  // them, while one made of spaces alone gives way to the agent's name.
  if (name != nullptr && !trim_whitespace(*name).empty()) return *name;
  return agent.name;
}

// "providerResources" as a map from name to text, empty when it is absent or not an object. One
// value that is not a string empties the whole map instead of being left out: {"a": "x", "b": 1}
// gives no resources at all.
std::map<std::string, std::string> provider_resources(const Json& metadata) {
  const Json* value = json::find_member(metadata, "providerResources");
  std::map<std::string, std::string> resources;
  if (value == nullptr || !value->is_object()) return resources;
  for (const auto& [name, resource] : value->items()) {
    if (!resource.is_string()) return {};
    resources.emplace(name, resource.get<std::string>());
  }
  return resources;
}

// "providerCapabilities" when present (even unusable), else "capabilities": its valid identifiers,
// sorted and distinct; ["chat"] when none is left.
std::vector<std::string> provider_capabilities(const Json& metadata) {
  const Json* value = json::find_member(metadata, "providerCapabilities");
  if (value == nullptr) value = json::find_member(metadata, "capabilities");
  std::vector<std::string> capabilities;
  // An item that is not a string discards the whole array, but a string that is no valid
  // identifier is dropped alone. If a and b are valid, ["b", "a", "b"] gives ["a", "b"], while
  // ["b", "a", 1] gives ["chat"].
  if (value != nullptr && value->is_array() &&
      std::all_of(value->begin(), value->end(), [](const Json& item) { return item.is_string(); })) {
    for (const Json& item : *value) {
      const std::string& text = item.get_ref<const std::string&>();
      if (is_identifier("provider capability", text)) capabilities.push_back(text);
    }
  }
  // Sorting has to come first, because std::unique removes only equal neighbours.
  std::sort(capabilities.begin(), capabilities.end());
  capabilities.erase(std::unique(capabilities.begin(), capabilities.end()), capabilities.end());
  if (capabilities.empty()) capabilities.emplace_back("chat");
  return capabilities;
}

// The Apps in the order they are handled: by id (its 16 bytes, unsigned, first byte most
// significant), each once.
std::vector<db::GatewayProjectRow> candidate_projects(std::vector<db::GatewayProjectRow> projects) {
  std::stable_sort(
      projects.begin(), projects.end(),
      [](const db::GatewayProjectRow& a, const db::GatewayProjectRow& b) { return a.id.bytes() < b.id.bytes(); });
  // The sort put equal ids side by side and kept their order, so of several rows with one id the
  // first one read stays.
  projects.erase(
      std::unique(projects.begin(), projects.end(),
                  [](const db::GatewayProjectRow& a, const db::GatewayProjectRow& b) { return a.id == b.id; }),
      projects.end());
  return projects;
}

// One agent in one App: retire the unscoped rows, write the scoped connection when missing, then
// import the agent or reconnect its profile.
asio::awaitable<Result<void, ApiError>> sync_agent_in_project(
    const AppState& state, const db::GatewayProjectRow& project, const std::string& gateway_id,
    const protocol::AgentDescriptor& agent, const std::string& advertised_key, const std::string& scoped_key,
    const std::string& provider_type) {
  const db::Database& database = state.database;
  // Runs even when the scoped connection already exists. If it fails, nothing under the scoped key
  // is written for this agent in this App.
  WEXO_CO_CHECK(co_await database.retire_unscoped_gateway_provider(project.id, advertised_key));
  WEXO_CO_TRY(const bool exists, co_await database.provider_connection_exists(project.id, scoped_key));
  // Only a missing connection is written. For one that exists, this function leaves name, config
  // and status alone, so changed metadata from a later hello does not reach the row from here.
  if (!exists) {
    // The connection has no secrets, but its row still carries a sealed value: an empty JSON
    // object. Sealing comes before the write, so an encryption error leaves no connection behind.
    WEXO_CO_TRY(std::string sealed, auth::encrypt_provider_secret("{}", state.config->provider_secret_key));
    // provider_key holds the scoped key that the App's rows use, source_key the key as the agent
    // advertised it; the config repeats the latter as runtimeProviderKey.
    db::NewProviderConnection connection{.provider_key = scoped_key,
                                         .source_kind = "custom",
                                         .source_key = advertised_key,
                                         .name = provider_display_name(agent),
                                         .provider_type = provider_type,
                                         .base_url = "",
                                         .config =
                                             gateway_provider_config(agent, gateway_id, advertised_key, provider_type),
                                         .encrypted_secret_json = std::move(sealed),
                                         .secret_keys = {},
                                         .display_secret = std::nullopt,
                                         .status = "online"};
    auto writing = database.upsert_provider_connection(project.slug, std::move(connection));
    WEXO_CO_CHECK(co_await std::move(writing));
  }
  WEXO_CO_TRY(const std::optional<db::DiscoveredAgentProfile> found,
              co_await database.find_discovered_agent_profile(project.id, agent.id, scoped_key, gateway_id));
  if (found) {
    // Archived or not, the profile found is the agent's: it follows the gateway and stays as it is.
    co_return co_await database.reconnect_discovered_agent(found->binding_id, gateway_id, agent.name);
  }
  // The new profile carries both keys as well: the scoped one for the connection above, the
  // advertised one for the runtime.
  const db::DiscoveredAgent discovered{.gateway_id = gateway_id,
                                       .agent_id = agent.id,
                                       .agent_name = agent.name,
                                       .provider_key = scoped_key,
                                       .runtime_provider_key = advertised_key,
                                       .provider_type = provider_type};
  WEXO_CO_CHECK(co_await database.import_discovered_agent(project.id, discovered));
  co_return Result<void, ApiError>();
}

}  // namespace

Json gateway_provider_config(const protocol::AgentDescriptor& agent, const std::string& gateway_id,
                             const std::string& advertised_key, const std::string& provider_type) {
  const Json& metadata = agent.metadata;
  // A valid "localProviderType" overrides the connection's type in the config only. With a
  // connection type of "gateway" and no usable local type, both are "gateway".
  const std::string* local_type = string_member(metadata, "localProviderType");
  const std::string runtime_type =
      local_type != nullptr && is_identifier("provider type", *local_type) ? *local_type : provider_type;
  const Json* given_settings = json::find_member(metadata, "providerSettings");
  // Anything but an object counts as no settings, so the config holds an object here in every
  // case.
  Json settings = given_settings != nullptr && given_settings->is_object() ? *given_settings : Json::object();
  std::map<std::string, std::string> resources = provider_resources(metadata);
  std::vector<std::string> capabilities = provider_capabilities(metadata);

  // Settings and resources a runtime would refuse (secrets, paths) are not kept.
  const runtime::RuntimeManifest check{.schema_version = 1,
                                       .project_id = "provider-discovery",
                                       .providers = {runtime::ProviderRequirement{.id = advertised_key,
                                                                                  .provider_type = runtime_type,
                                                                                  .capabilities = capabilities,
                                                                                  .settings = settings,
                                                                                  .resources = resources}},
                                       .agents = {},
                                       .endpoints = {},
                                       .metadata = Json::object()};
  // The check covers the whole manifest, so a refusal caused by the key, the type or a capability
  // also clears both. Settings and resources go together, since the yes or no answer does not tell
  // which was at fault; the other values are stored unchanged.
  if (!runtime::validate_runtime_manifest(check)) {
    settings = Json::object();
    resources.clear();
  }

  Json config = Json::object();
  config["capabilities"] = capabilities;
  config["gatewayId"] = gateway_id;
  Json resource_object = Json::object();
  for (auto& [name, resource] : resources) resource_object[name] = resource;
  config["resources"] = std::move(resource_object);
  config["runtimeProviderKey"] = advertised_key;
  config["runtimeProviderType"] = runtime_type;
  config["settings"] = std::move(settings);
  config["source"] = "agent-gateway";
  return config;
}

// The coroutine keeps its own copy of gateway_id only. The state and the agents behind the span
// belong to the caller and must outlive the await.
asio::awaitable<Result<void, ApiError>> sync_gateway_providers(const AppState& state, std::string gateway_id,
                                                               std::span<const protocol::AgentDescriptor> agents) {
  auto reading = state.database.projects_for_gateway(gateway_id);
  WEXO_CO_TRY(std::vector<db::GatewayProjectRow> gateway_projects, co_await std::move(reading));
  const std::vector<db::GatewayProjectRow> projects = candidate_projects(std::move(gateway_projects));
  for (const protocol::AgentDescriptor& agent : agents) {
    const std::string* advertised = string_member(agent.metadata, "providerKey");
    // Skipping is silent: the agent gets no rows, and the agents after it are still handled.
    if (advertised == nullptr || !is_identifier("provider key", *advertised)) continue;
    // Depends on the gateway and the advertised key but not on the App, so one value serves the
    // whole inner loop.
    const std::string scoped_key = db::scoped_provider_key(gateway_id, *advertised);
    const std::string provider_type = agent_provider_type(agent.metadata);
    // With agents A and B and Apps 1 and 2 the order is A1, A2, B1, B2. An error at A2 keeps what
    // A1 wrote, and B is not tried.
    for (const db::GatewayProjectRow& project : projects) {
      auto syncing = sync_agent_in_project(state, project, gateway_id, agent, *advertised, scoped_key, provider_type);
      // The call takes references to this iteration's locals, so it has to finish before the next
      // iteration begins.
      WEXO_CO_CHECK(co_await std::move(syncing));
    }
  }
  co_return Result<void, ApiError>();
}

}  // namespace wexo::server
