/*
 * Answers the upload and the listing of comparisons as coroutines in which a failing step ends the
 * request with its own ApiError. An upload passes from the record check through the credential,
 * the gateway's deployments, the project and the route check to the evidence, which is then
 * inserted; later steps use ids that earlier ones established. A listing authorizes the caller,
 * reads the rows, reads the runs of each row and converts both into API records for the JSON
 * builder.
 */
#include "server/comparisons/comparison_routes.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/text/credential_markers.hpp"
#include "gateway/comparison/comparison_validation.hpp"
#include "server/api/models/list_rules.hpp"
#include "server/auth/gateway_credential.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/comparisons/comparison_conversions.hpp"
#include "server/comparisons/comparison_evidence.hpp"
#include "server/comparisons/comparison_json.hpp"
#include "server/comparisons/comparison_rows.hpp"
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/project_rows.hpp"

namespace wexo::server::comparisons {

namespace {

constexpr std::int64_t kDefaultComparisonLimit = 20;
// Also bounds the work of a listing, which makes one further query for the runs of each
// comparison.
constexpr std::int64_t kMaxComparisonLimit = 100;

// What the record says of itself, checked before anyone is authenticated.
Result<void, ApiError> check_comparison_record(const comparison::RuntimeComparisonUpload& upload) {
  if (auto checked = comparison::validate_comparison_record(upload); !checked) {
    return unexpected(ApiError::invalid(std::move(checked).error()));
  }
  // One sensitive error text refuses the whole upload. The answer is a fixed message, so the text
  // itself is not echoed back; runs without an error are skipped.
  for (const comparison::RuntimeComparisonRunUpload& run : upload.runs) {
    if (run.error && is_sensitive_text(*run.error)) {
      return unexpected(ApiError::invalid(std::string(kSensitiveComparisonError)));
    }
  }
  return {};
}

}  // namespace

// An absent limit skips the clamp. For given values, 0 and -5 become 1, 50 stays 50 and 500
// becomes 100.
std::int64_t effective_comparison_limit(const ComparisonListQuery& query) {
  if (!query.limit) return kDefaultComparisonLimit;
  return std::clamp<std::int64_t>(*query.limit, 1, kMaxComparisonLimit);
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> upload_runtime_comparison(
    const AppState& state, const net::HttpHeaders& headers,
    router::JsonBody<comparison::RuntimeComparisonUpload> body) {
  // Refers into `body`, which is taken by value and so lives in the coroutine frame across every
  // co_await below.
  const comparison::RuntimeComparisonUpload& upload = *body;
  WEXO_CO_CHECK(check_comparison_record(upload));
  auto authenticating = auth::authenticate_gateway_credential(state, headers);
  WEXO_CO_TRY(const std::string gateway_id, co_await std::move(authenticating));
  // The search starts from the authenticated gateway id, so the deployment id in the body can only
  // pick among that gateway's own deployments.
  auto listing = state.database.deployments_for_gateway(gateway_id);
  WEXO_CO_TRY(const std::vector<db::RuntimeDeploymentRow> deployments, co_await std::move(listing));
  // Points into `deployments`, which must stay alive and unchanged while the pointer is used.
  const db::RuntimeDeploymentRow* deployment = api::find_deployment_by_id(deployments, upload.deployment_id);
  // An id that does not exist and one that belongs to another gateway get the same answer, so the
  // caller cannot tell them apart.
  if (deployment == nullptr) co_return unexpected(ApiError::forbidden());
  WEXO_CO_TRY(const db::ProjectRecord app, co_await state.database.get_project(deployment->project_id));
  WEXO_CO_CHECK(ensure_routes_use_project_bindings(upload, app.binding_ids));
  // The App and gateway ids passed here come from the lookups above, not from the upload.
  WEXO_CO_TRY(const ComparisonEvidence evidence, build_comparison_evidence(app.id, gateway_id, upload));
  auto storing = state.database.insert_runtime_comparison(app.id, gateway_id, upload, evidence);
  WEXO_CO_TRY(const bool created, co_await std::move(storing));
  Json reply = Json::object();
  reply["comparisonId"] = upload.id.to_string();
  co_return router::WithStatus<Json>{created ? 201 : 200, std::move(reply)};
}

asio::awaitable<Result<OrderedJson, ApiError>> list_comparisons(const AppState& state, const net::HttpHeaders& headers,
                                                                router::Param<"slug"> slug,
                                                                router::Query<ComparisonListQuery> query) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, /*write=*/false);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  auto listing = state.database.list_runtime_comparisons(app.id, effective_comparison_limit(*query));
  WEXO_CO_TRY(std::vector<StoredComparison> stored, co_await std::move(listing));
  std::vector<RuntimeComparison> comparisons;
  comparisons.reserve(stored.size());
  // The loop takes mutable references because each row is moved out below; `stored` holds only
  // moved-from rows afterwards.
  for (StoredComparison& row : stored) {
    // Must come before the conversion, which moves the row away and its id with it.
    WEXO_CO_TRY(std::vector<StoredComparisonRun> runs, co_await state.database.list_comparison_runs(row.id));
    WEXO_CO_TRY(RuntimeComparison converted, comparison_from_stored(std::move(row), std::move(runs)));
    comparisons.push_back(std::move(converted));
  }
  co_return comparison_list_json(comparisons);
}

}  // namespace wexo::server::comparisons
