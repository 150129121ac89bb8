#include "server/api/providers/runtime_provider_sync.hpp"

#include <utility>
#include <vector>

#include "common/json/codec.hpp"
#include "runtime/manifest/release.hpp"
#include "server/api/deployment_views.hpp"
#include "server/api/models/runtime_release_models.hpp"
#include "server/api/profiles/manifest_agent_rewrite.hpp"
#include "server/api/providers/provider_settings.hpp"
#include "server/api/release_version.hpp"
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/release_rows.hpp"
#include "server/error/mapping_steps.hpp"

namespace wexo::server::api {

namespace {

// The connection's "runtimeProviderKey" when it is text, else the route's key.
std::string runtime_provider_key(const Json& config, const std::string& provider_key) {
  if (config.is_object()) {
    const auto key = config.find("runtimeProviderKey");
    if (key != config.end() && key->is_string()) return key->get<std::string>();
  }
  return provider_key;
}

// Every agent on the provider carries its generation setting, or none.
void apply_agent_generation(runtime::RuntimeManifest& manifest, const std::string& provider_id,
                            const std::optional<Json>& generation) {
  for (runtime::AgentDefinition& agent : manifest.agents) {
    if (agent.provider != provider_id) continue;
    if (!agent.metadata.is_object()) agent.metadata = Json::object();
    if (generation) {
      agent.metadata["generation"] = *generation;
    } else {
      agent.metadata.erase("generation");
    }
  }
}

bool has_agent(const runtime::RuntimeManifest& manifest, const std::string& id) {
  for (const runtime::AgentDefinition& agent : manifest.agents) {
    if (agent.id == id) return true;
  }
  return false;
}

// Rebuilds the agent of every profile whose active version chats through the changed connection.
asio::awaitable<Result<runtime::RuntimeManifest, ApiError>> rebuild_profile_agents(const AppState& state,
                                                                                   const Uuid& project_id,
                                                                                   const std::string& provider_key,
                                                                                   runtime::RuntimeManifest manifest) {
  auto reading_app = state.database.get_project(project_id);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(reading_app));
  auto listing_connections = state.database.list_provider_connections(app.slug);
  WEXO_CO_TRY(const std::vector<db::ProviderConnectionRow> connections, co_await std::move(listing_connections));
  auto listing_profiles = state.database.list_profiles(project_id);
  WEXO_CO_TRY(const std::vector<db::AgentProfileRow> profiles, co_await std::move(listing_profiles));
  for (const db::AgentProfileRow& profile : profiles) {
    if (!profile.active_version_id) continue;
    auto reading_version = state.database.get_profile_version(profile.id, *profile.active_version_id);
    WEXO_CO_TRY(const db::ProfileVersionRow version, co_await std::move(reading_version));
    auto listing_capabilities = state.database.list_version_capabilities(version.id);
    WEXO_CO_TRY(const std::vector<db::ProfileCapabilityRow> capabilities, co_await std::move(listing_capabilities));
    if (!has_agent(manifest, profile_agent_key(profile, version))) continue;
    bool served = false;
    for (const db::ProfileCapabilityRow& capability : capabilities) {
      if (capability.kind == "chat" && capability.provider_key == provider_key) {
        served = true;
        break;
      }
    }
    if (!served) continue;
    WEXO_CO_TRY(manifest, rebuild_manifest_agent(std::move(manifest), profile, version, capabilities, connections));
  }
  co_return manifest;
}

}  // namespace

asio::awaitable<Result<std::optional<OrderedJson>, ApiError>> sync_runtime_provider_release(const AppState& state,
                                                                                            Uuid project_id,
                                                                                            std::string provider_key,
                                                                                            const Json& config) {
  using Synced = std::optional<OrderedJson>;
  auto listing_deployments = state.database.list_deployments(project_id);
  WEXO_CO_TRY(const std::vector<db::RuntimeDeploymentRow> deployments, co_await std::move(listing_deployments));
  const db::RuntimeDeploymentRow* primary = nullptr;
  for (const db::RuntimeDeploymentRow& deployment : deployments) {
    if (deployment.is_primary) {
      primary = &deployment;
      break;
    }
  }
  if (primary == nullptr || !primary->config_sync_enabled || !primary->active_release_version) co_return Synced{};
  auto reading_active = state.database.get_runtime_release(project_id, *primary->active_release_version);
  WEXO_CO_TRY(const db::RuntimeReleaseRow active, co_await std::move(reading_active));
  WEXO_CO_TRY(runtime::RuntimeManifest manifest, active_release_manifest(active.manifest));

  const std::string runtime_key = runtime_provider_key(config, provider_key);
  runtime::ProviderRequirement* provider = nullptr;
  for (runtime::ProviderRequirement& candidate : manifest.providers) {
    if (candidate.id == runtime_key) {
      provider = &candidate;
      break;
    }
  }
  if (provider == nullptr) co_return Synced{};
  WEXO_CO_CHECK(validate_runtime_provider_settings(*provider, config));
  WEXO_CO_TRY(const std::optional<Json> generation, validated_generation_settings(provider->settings));
  apply_agent_generation(manifest, runtime_key, generation);
  auto rebuilding = rebuild_profile_agents(state, project_id, provider_key, std::move(manifest));
  WEXO_CO_TRY(manifest, co_await std::move(rebuilding));

  auto listing_releases = state.database.list_runtime_releases(project_id);
  WEXO_CO_TRY(const std::vector<db::RuntimeReleaseRow> releases, co_await std::move(listing_releases));
  WEXO_CO_TRY(const std::string content_hash, release_error_to_invalid(manifest.content_hash()));
  if (content_hash == active.content_hash) co_return Synced{};

  // Settings back to those of an older release make that release active again.
  WEXO_CO_TRY(const db::PrimaryReleaseChange change,
              primary_release_change(project_id, primary->id, releases, std::move(manifest)));
  auto publishing = state.database.publish_primary_runtime_release(change);
  WEXO_CO_CHECK(co_await std::move(publishing));

  auto reading_release = state.database.get_runtime_release(project_id, change.version);
  WEXO_CO_TRY(const db::RuntimeReleaseRow stored, co_await std::move(reading_release));
  auto rereading = state.database.get_deployment_by_name(project_id, primary->name);
  WEXO_CO_TRY(db::RuntimeDeploymentRow deployment, co_await std::move(rereading));
  const std::vector<db::RuntimeDeploymentRow> changed{deployment};
  WEXO_CO_CHECK(co_await notify_deployment_gateways(state, changed));
  auto viewing = load_deployment_view(state.database, std::move(deployment));
  WEXO_CO_TRY(const DeploymentView view, co_await std::move(viewing));
  OrderedJson out = OrderedJson::object();
  out["deployment"] = project_deployment_json(view);
  out["runtimeRelease"] = OrderedJson(runtime_release_json(stored));
  co_return Synced{std::move(out)};
}

}  // namespace wexo::server::api
