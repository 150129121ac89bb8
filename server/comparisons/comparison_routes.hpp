#pragma once
// The runtime comparison routes: an Agent Gateway uploads the comparison of one route optimization
// run with its device token; the App's operators list an App's comparisons.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "common/async/awaitable.hpp"
#include "common/json/codec.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "gateway/comparison/comparison_json.hpp"
#include "gateway/comparison/comparison_records.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::comparisons {

inline constexpr std::string_view kSensitiveComparisonError = "comparison error contains sensitive data";

// The listing's query: `limit` absent lists 20; any value is held to 1..100.
struct ComparisonListQuery {
  std::optional<std::int64_t> limit;
};
std::int64_t effective_comparison_limit(const ComparisonListQuery& query);

// POST /v1/agent-gateway/runtime-comparisons: {"comparisonId":...}, 201 when stored now, 200 when the
// same evidence was stored before under that id. The record's own rules and the runs' error texts
// are checked before the credential (Invalid); then the deployment must be the gateway's and every
// route key a binding id of its App; a stored id with other evidence is Conflict, one of another
// gateway, deployment or App Forbidden.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> upload_runtime_comparison(
    const AppState& state, const net::HttpHeaders& headers, router::JsonBody<comparison::RuntimeComparisonUpload> body);

// GET /v1/apps/{slug}/comparisons: {"comparisons":[...]}, newest start first, each with its runs. The
// admin key or the App owner's credential (project:read); Unauthorized before the App is looked up.
// A stored value that no upload could have written fails the whole list with Internal.
asio::awaitable<Result<OrderedJson, ApiError>> list_comparisons(const AppState& state, const net::HttpHeaders& headers,
                                                                router::Param<"slug"> slug,
                                                                router::Query<ComparisonListQuery> query);

}  // namespace wexo::server::comparisons

template <>
struct wexo::json::RecordTraits<wexo::server::comparisons::ComparisonListQuery> {
  using T = wexo::server::comparisons::ComparisonListQuery;
  static constexpr std::string_view name = "ComparisonListQuery";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{optional("limit", &T::limit)};
};
