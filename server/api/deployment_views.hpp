#pragma once
// How the management API shows a runtime deployment (with its gateways and what each acknowledged as
// applied), and the small operations the App, deployment, release and profile handlers share around
// it: telling connected gateways that deployments changed, an App's gateways, and two setting checks.

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server {
struct AppState;
class RelayRegistry;
namespace db {
class Database;
struct ProjectRow;
}  // namespace db
}  // namespace wexo::server

namespace wexo::server::api {

// A deployment row with its gateway ids (oldest assignment first) and its apply states (ascending
// gateway id), each list as stored: an apply state stays listed after its gateway left.
struct DeploymentView {
  db::RuntimeDeploymentRow deployment;
  std::vector<std::string> gateway_ids;
  std::vector<db::DeploymentApplyStateRow> apply_states;
};

// The deployment object of the API, its keys in this order: the row's ten, then gatewayIds and
// applyStates. Answers that carry it are ordered values too, so the order reaches the client.
OrderedJson project_deployment_json(const DeploymentView& view);

// Reads the deployment's gateway ids, then its apply states. Failures are Database.
asio::awaitable<Result<DeploymentView, ApiError>> load_deployment_view(const db::Database& database,
                                                                       db::RuntimeDeploymentRow deployment);

// The gateway ids assigned to one deployment (Database::list_deployment_gateway_ids).
using GatewayIdReader =
    std::function<asio::awaitable<Result<std::vector<std::string>, ApiError>>(const Uuid& deployment_id)>;

// Offers each gateway assigned to one of `deployments` one "runtime.config.changed" event naming
// those of them it serves (ascending, each once), gateway by gateway in ascending id order. Every
// assignment is read before the first event: a failed read ends the call with nothing sent. A
// gateway without a live session, or with a full or closed queue, gets nothing; that is no failure.
asio::awaitable<Result<void, ApiError>> notify_deployment_gateways(
    const RelayRegistry& relay, const std::vector<db::RuntimeDeploymentRow>& deployments,
    const GatewayIdReader& read_gateway_ids);
// The same, with the state's registry and database.
asio::awaitable<Result<void, ApiError>> notify_deployment_gateways(
    const AppState& state, const std::vector<db::RuntimeDeploymentRow>& deployments);

// The gateways assigned to the App's deployments; the App's own gateway_id only when it has no
// deployment at all.
asio::awaitable<Result<std::unordered_set<std::string>, ApiError>> project_deployment_gateways(
    const db::Database& database, const db::ProjectRow& project);

// The checked `generation` member of a settings object; nothing when `settings` is not an object
// or has no such member. The member's check fails with validate_runtime_generation's Invalid text.
Result<std::optional<Json>, ApiError> validated_generation_settings(const Json& settings);

// "off", "summary" or "full", exactly; else Invalid "traceMode must be off, summary, or full".
Result<std::string, ApiError> validate_trace_mode(std::string trace_mode);

}  // namespace wexo::server::api
