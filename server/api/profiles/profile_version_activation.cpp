/*
 * Makes one profile version live by rebuilding the agent part of the manifest that the App's
 * primary deployment now runs. The first half loads and checks, and ends in a change that says
 * which release to activate. Two effects follow in a fixed order, the persona on the OpenClaw
 * agent and then the go-live in the database, tied together by a PersonaUndo. After that the
 * gateways are notified and the answer is put together from rows read again.
 */
#include "server/api/profiles/profile_version_activation.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/codec.hpp"
#include "runtime/manifest/release.hpp"
#include "server/api/deployment_views.hpp"
#include "server/api/models/profile_views.hpp"
#include "server/api/models/runtime_release_models.hpp"
#include "server/api/profiles/manifest_agent_rewrite.hpp"
#include "server/api/profiles/openclaw_persona_activation.hpp"
#include "server/api/release_version.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/release_rows.hpp"
#include "server/error/mapping_steps.hpp"

namespace wexo::server::api {

namespace {

// Returns a pointer into the given vector, or null when no deployment is marked primary; the first
// marked one wins. The vector has to outlive the pointer and stay unchanged, which the caller's
// const local ensures.
const db::RuntimeDeploymentRow* primary_of(const std::vector<db::RuntimeDeploymentRow>& deployments) {
  for (const db::RuntimeDeploymentRow& deployment : deployments) {
    if (deployment.is_primary) return &deployment;
  }
  return nullptr;
}

}  // namespace

asio::awaitable<Result<OrderedJson, ApiError>> activate_profile_version(const AppState& state,
                                                                        const net::HttpHeaders& headers,
                                                                        ProfileAppSlug slug, ProfileId profile_id,
                                                                        ProfileVersionId version_id) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  // Looks the profile up within the App. The version lookup below goes by profile and version id
  // alone, so this step is what ties the version to the authorized App.
  auto loading_profile = state.database.get_project_profile(app.id, *profile_id);
  WEXO_CO_TRY(const db::AgentProfileRow profile, co_await std::move(loading_profile));
  auto loading_version = state.database.get_profile_version(*profile_id, *version_id);
  WEXO_CO_TRY(const db::ProfileVersionRow version, co_await std::move(loading_version));
  if (version.archived_at) co_return unexpected(ApiError::conflict("an archived profile version cannot be made live"));
  auto loading_capabilities = state.database.list_version_capabilities(*version_id);
  WEXO_CO_TRY(const std::vector<db::ProfileCapabilityRow> capabilities, co_await std::move(loading_capabilities));

  auto listing_deployments = state.database.list_deployments(app.id);
  WEXO_CO_TRY(const std::vector<db::RuntimeDeploymentRow> deployments, co_await std::move(listing_deployments));
  const db::RuntimeDeploymentRow* primary = primary_of(deployments);
  if (primary == nullptr) co_return unexpected(ApiError::conflict(std::string(kNoPrimaryDeployment)));
  if (!primary->config_sync_enabled) {
    co_return unexpected(ApiError::conflict("primary deployment must enable runtime configuration sync"));
  }
  // The new manifest is a changed form of the one in use, so there has to be an active release to
  // start from.
  WEXO_CO_TRY(const std::int64_t active_version, require_active_release(primary->active_release_version));
  auto reading_active = state.database.get_runtime_release(app.id, active_version);
  WEXO_CO_TRY(const db::RuntimeReleaseRow active, co_await std::move(reading_active));
  WEXO_CO_TRY(runtime::RuntimeManifest manifest, active_release_manifest(active.manifest));
  auto listing_connections = state.database.list_provider_connections(app.slug);
  WEXO_CO_TRY(const std::vector<db::ProviderConnectionRow> connections, co_await std::move(listing_connections));
  // The manifest goes in by move and is replaced by the result, so from here on the name holds the
  // rebuilt one and the active content is only in the row read above.
  WEXO_CO_TRY(manifest, rebuild_manifest_agent(std::move(manifest), profile, version, capabilities, connections));

  // A content the App has stored already is activated as that release (going back to an earlier
  // version); anything else becomes the next version.
  auto listing_releases = state.database.list_runtime_releases(app.id);
  WEXO_CO_TRY(const std::vector<db::RuntimeReleaseRow> releases, co_await std::move(listing_releases));
  // change.version names the release to activate in both cases. If the rebuilt content equals
  // stored release 2, it is 2 and the answer below reads that release back.
  WEXO_CO_TRY(const db::PrimaryReleaseChange change,
              primary_release_change(app.id, primary->id, releases, std::move(manifest)));

  // Every check has passed: the OpenClaw agent gets the version's persona, then the go-live is
  // stored; a go-live that fails to commit sets the agent's files back.
  auto activating = activate_openclaw_persona(state, app.slug, profile.id, version.id);
  // A failure here ends the request before the go-live is tried, so the database keeps the old
  // state. The undo value matters only in the failure branch below.
  WEXO_CO_TRY(PersonaUndo undo, co_await std::move(activating));
  auto committing = state.database.make_profile_version_live(change, profile.id, version.id);
  // The undo is awaited before the return, and the caller gets the go-live's own error.
  if (auto committed = co_await std::move(committing); !committed) {
    auto undoing = undo_openclaw_persona(state, std::move(undo));
    co_await std::move(undoing);
    co_return unexpected(std::move(committed).error());
  }
  // primary still points at the row loaded before the go-live, so the deployment is read again;
  // only its name is used from the old row.
  auto rereading = state.database.get_deployment_by_name(app.id, primary->name);
  WEXO_CO_TRY(db::RuntimeDeploymentRow deployment, co_await std::move(rereading));
  // Holds a copy, because deployment itself is moved into the view further down.
  const std::vector<db::RuntimeDeploymentRow> changed{deployment};
  // Follows the commit, so no gateway is told of a go-live that failed to be stored. An error from
  // here on leaves the agent's files as they are, since they now match the stored version.
  WEXO_CO_CHECK(co_await notify_deployment_gateways(state, changed));

  auto reading_rollout = state.database.list_profile_rollouts(profile.id);
  WEXO_CO_TRY(const std::vector<db::ProfileRolloutRow> rollout, co_await std::move(reading_rollout));
  // The profile loaded at the start predates the go-live, so the answer uses a fresh row.
  auto reading_profile = state.database.get_profile(profile.id);
  WEXO_CO_TRY(const db::AgentProfileRow stored_profile, co_await std::move(reading_profile));
  auto reading_release = state.database.get_runtime_release(app.id, change.version);
  WEXO_CO_TRY(const db::RuntimeReleaseRow stored_release, co_await std::move(reading_release));
  auto viewing = load_deployment_view(state.database, std::move(deployment));
  WEXO_CO_TRY(const DeploymentView view, co_await std::move(viewing));

  // Ascending keys, with the deployment's own order inside.
  OrderedJson out = OrderedJson::object();
  // OrderedJson keeps members in the order they are added, so a new one has to be inserted at its
  // alphabetical place.
  out["deployment"] = project_deployment_json(view);
  out["profile"] = OrderedJson(agent_profile_json(stored_profile));
  out["rollout"] = OrderedJson::array();
  // Keeps the order in which the database lists the rows; a profile without any gives an empty
  // array, not a missing member.
  for (const db::ProfileRolloutRow& row : rollout) out["rollout"].push_back(OrderedJson(profile_rollout_json(row)));
  out["runtimeRelease"] = OrderedJson(runtime_release_json(stored_release));
  co_return out;
}

}  // namespace wexo::server::api
