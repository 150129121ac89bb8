/*
 * Lists, creates and revokes the runtime distributions of one App. Every handler authorizes the
 * caller on the App first and then passes the App's id to the database, so the slug plays no part
 * in later lookups. Creation checks the name and the gateway limit before it looks for a
 * deployment, so a bad body is refused without those reads. Create and revoke answer with the row
 * the database returned, not with the values sent.
 */
#include "server/api/distribution_routes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/text/unicode.hpp"
#include "common/token_prefixes.hpp"
#include "server/api/slug.hpp"

#include "server/api/models/project_models.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"

namespace wexo::server::api {

namespace {

// Counted in decoded code points, not bytes: 128 two-byte letters take 256 bytes and still fit.
constexpr std::size_t kMaxDistributionNameCharacters = 128;
// Used when the body gives no limit. It must lie within the range checked in
// create_runtime_distribution, since it passes through the same test.
constexpr std::int64_t kDefaultMaxGateways = 1000;
constexpr std::int64_t kMaxMaxGateways = 100000;

// The trimmed name when it is 1 to 128 characters without control characters.
std::optional<std::string> distribution_name(std::string_view given) {
  // A view into the caller's text, so nothing is copied until the name has been accepted. Trimming
  // comes before counting, so outer spaces do not use up the limit.
  const std::string_view name = trim_whitespace(given);
  std::size_t characters = 0;
  // The loop has no step of its own; decode_utf8 moves `pos` past the character it read.
  for (std::size_t pos = 0; pos < name.size();) {
    const std::optional<char32_t> c = decode_utf8(name, pos);
    // Refuses text that does not decode as UTF-8, the controls below 0x20, and the range 0x7F to
    // 0x9F. A plain space (0x20) inside the name passes, a tab (0x09) does not.
    if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return std::nullopt;
    ++characters;
  }
  // A name of nothing but whitespace is empty after the trim, never enters the loop and is refused
  // here with a count of 0.
  if (characters == 0 || characters > kMaxDistributionNameCharacters) return std::nullopt;
  return std::string(name);
}

// Joins two fresh UUIDs in their form without dashes, 32 hex digits each, behind the prefix. This
// value is separate from the row's `id`, which is what the revoke route takes.
std::string new_distribution_public_id() {
  return std::string(kDistributionIdPrefix) + Uuid::new_v4().to_simple_string() + Uuid::new_v4().to_simple_string();
}

Json distribution_answer(const db::RuntimeDistributionRow& row) {
  Json out = Json::object();
  out["distribution"] = runtime_distribution_json(row);
  return out;
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> list_project_runtime_distributions(const AppState& state,
                                                                           const net::HttpHeaders& headers,
                                                                           DistributionAppSlug slug) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, false);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  auto listing = state.database.list_runtime_distributions(app.id);
  WEXO_CO_TRY(const std::vector<db::RuntimeDistributionRow> distributions, co_await std::move(listing));
  Json out = Json::object();
  out["distributions"] = Json::array();
  for (const db::RuntimeDistributionRow& distribution : distributions) {
    out["distributions"].push_back(runtime_distribution_json(distribution));
  }
  co_return out;
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_runtime_distribution(
    const AppState& state, const net::HttpHeaders& headers, DistributionAppSlug slug,
    router::JsonBody<CreateRuntimeDistribution> body) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  std::optional<std::string> name = distribution_name(body->name);
  // distribution_name gives no reason for a refusal, so a wrong length, a control character and
  // undecodable text share this one message.
  if (!name)
    co_return unexpected(ApiError::invalid("runtime distribution name must contain between 1 and 128 characters"));
  const std::int64_t max_gateways = body->max_gateways.value_or(kDefaultMaxGateways);
  // Both ends are allowed: 1 and 100000 pass, 0 and 100001 are refused.
  if (max_gateways < 1 || max_gateways > kMaxMaxGateways) {
    co_return unexpected(ApiError::invalid("maxGateways must be between 1 and 100000"));
  }
  // Both branches below either fill this or end the request, which is what makes the later
  // `deployment->id` valid.
  std::optional<db::RuntimeDeploymentRow> deployment;
  if (body->deployment) {
    WEXO_CO_TRY(std::string deployment_name, normalize_slug(*body->deployment));
    // The search is limited to this App's id, so a name that exists only in another App cannot be
    // chosen.
    auto finding = state.database.get_deployment_by_name(app.id, std::move(deployment_name));
    WEXO_CO_TRY(deployment, co_await std::move(finding));
  } else {
    WEXO_CO_TRY(std::vector<db::RuntimeDeploymentRow> deployments, co_await state.database.list_deployments(app.id));
    for (db::RuntimeDeploymentRow& candidate : deployments) {
      // The test of `deployment` keeps the first primary row found; later rows cannot replace it.
      if (candidate.is_primary && !deployment) deployment = std::move(candidate);
    }
    if (!deployment) co_return unexpected(ApiError::not_found());
  }
  db::NewRuntimeDistribution distribution{.id = Uuid::new_v4(),
                                          .project_id = app.id,
                                          .deployment_id = deployment->id,
                                          .name = std::move(*name),
                                          .public_id = new_distribution_public_id(),
                                          .max_gateways = max_gateways};
  auto creating = state.database.create_runtime_distribution(std::move(distribution));
  WEXO_CO_TRY(const db::RuntimeDistributionRow created, co_await std::move(creating));
  co_return router::WithStatus<Json>{201, distribution_answer(created)};
}

asio::awaitable<Result<Json, ApiError>> revoke_runtime_distribution(
    const AppState& state, const net::HttpHeaders& headers, DistributionAppSlug slug,
    router::Param<"distribution_id", Uuid> distribution_id) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  // The App's id goes along with the distribution's id, because write access was checked for this
  // App only.
  auto revoking = state.database.revoke_runtime_distribution(app.id, *distribution_id);
  WEXO_CO_TRY(const db::RuntimeDistributionRow revoked, co_await std::move(revoking));
  co_return distribution_answer(revoked);
}

}  // namespace wexo::server::api
