/*
 * Builds the API view of a deployment and carries the helpers shared by the handlers around it. A
 * view is a row joined with two separate reads, gateway ids and apply states. Notification turns
 * the relation round, from deployments with their gateways to gateways with their deployments, so
 * that a gateway serving several changed deployments gets one event. The remaining functions
 * collect an App's gateways and check settings, with no state kept between calls.
 */
#include "server/api/deployment_views.hpp"

#include <algorithm>
#include <map>

#include "server/api/models/project_models.hpp"
#include "server/api/profiles/profile_draft_validation.hpp"
#include "server/db/database.hpp"
#include "server/db/project_rows.hpp"
#include "server/relay/relay_registry.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// Forwards to the overload that takes the three parts separately; the argument count selects it,
// so this is no recursion.
OrderedJson project_deployment_json(const DeploymentView& view) {
  return project_deployment_json(view.deployment, view.gateway_ids, view.apply_states);
}

// Takes the row by value and moves it into the view only after both reads, which still need its
// id.
asio::awaitable<Result<DeploymentView, ApiError>> load_deployment_view(const db::Database& database,
                                                                       db::RuntimeDeploymentRow deployment) {
  WEXO_CO_TRY(std::vector<std::string> gateway_ids, co_await database.list_deployment_gateway_ids(deployment.id));
  WEXO_CO_TRY(std::vector<db::DeploymentApplyStateRow> apply_states,
              co_await database.list_deployment_apply_states(deployment.id));
  co_return DeploymentView{std::move(deployment), std::move(gateway_ids), std::move(apply_states)};
}

// The id reader is a parameter, so the grouping does not depend on a database. It must stay
// callable until this coroutine has finished, because it is held by reference.
asio::awaitable<Result<void, ApiError>> notify_deployment_gateways(
    const RelayRegistry& relay, const std::vector<db::RuntimeDeploymentRow>& deployments,
    const GatewayIdReader& read_gateway_ids) {
  // Gateway id (ordered by its bytes) -> the deployments it serves. Everything is read before the
  // first event goes out.
  std::map<std::string, std::vector<Uuid>> served;
  for (const db::RuntimeDeploymentRow& deployment : deployments) {
    auto read = read_gateway_ids(deployment.id);
    WEXO_CO_TRY(const std::vector<std::string> gateway_ids, co_await std::move(read));
    for (const std::string& gateway_id : gateway_ids) served[gateway_id].push_back(deployment.id);
  }
  for (auto& [gateway_id, deployment_ids] : served) {
    // std::unique drops only neighbouring equals, so the sort must come first. If the caller lists
    // B, A, B and a gateway serves both, its list goes from [B, A, B] to [A, B, B] to [A, B].
    std::sort(deployment_ids.begin(), deployment_ids.end());
    deployment_ids.erase(std::unique(deployment_ids.begin(), deployment_ids.end()), deployment_ids.end());
    auto offer = relay.notify_runtime_config_changed(gateway_id, std::move(deployment_ids));
    co_await std::move(offer);
  }
  co_return Result<void, ApiError>{};
}

asio::awaitable<Result<void, ApiError>> notify_deployment_gateways(
    const AppState& state, const std::vector<db::RuntimeDeploymentRow>& deployments) {
  const db::Database& database = state.database;
  // Captures the database by reference. The call below is awaited inside this coroutine, so `read`
  // and what it refers to outlive their use.
  const GatewayIdReader read = [&database](const Uuid& deployment_id) {
    return database.list_deployment_gateway_ids(deployment_id);
  };
  co_return co_await notify_deployment_gateways(state.relay, deployments, read);
}

// The set merges a gateway that serves several deployments into one entry. Its order is
// unspecified, so callers cannot rely on it.
asio::awaitable<Result<std::unordered_set<std::string>, ApiError>> project_deployment_gateways(
    const db::Database& database, const db::ProjectRow& project) {
  WEXO_CO_TRY(const std::vector<db::RuntimeDeploymentRow> deployments, co_await database.list_deployments(project.id));
  std::unordered_set<std::string> gateways;
  for (const db::RuntimeDeploymentRow& deployment : deployments) {
    WEXO_CO_TRY(std::vector<std::string> gateway_ids, co_await database.list_deployment_gateway_ids(deployment.id));
    for (std::string& gateway_id : gateway_ids) gateways.insert(std::move(gateway_id));
  }
  // The App's own gateway counts only for an App without deployments.
  if (deployments.empty() && !project.gateway_id.empty()) gateways.insert(project.gateway_id);
  co_return gateways;
}

// An absent member and a null one differ: {} gives nothing, while {"generation": null} has the
// member and goes to the check. A member that passes is returned as a copy, unchanged.
Result<std::optional<Json>, ApiError> validated_generation_settings(const Json& settings) {
  if (!settings.is_object()) return std::optional<Json>{};
  const auto member = settings.find("generation");
  if (member == settings.end()) return std::optional<Json>{};
  WEXO_CHECK(validate_runtime_generation(*member));
  return std::optional<Json>(*member);
}

// The comparison is case-sensitive and trims nothing, so "Full" or " full" is refused. The
// accepted string is handed back for the caller to store.
Result<std::string, ApiError> validate_trace_mode(std::string trace_mode) {
  if (trace_mode == "off" || trace_mode == "summary" || trace_mode == "full") return trace_mode;
  return unexpected(ApiError::invalid("traceMode must be off, summary, or full"));
}

}  // namespace wexo::server::api
