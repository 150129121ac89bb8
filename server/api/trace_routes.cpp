/*
 * Serves trace lists, spans and scores, for the admin across all Apps and for callers of one App.
 * Lists check access and query first, then take a turn, read the rows, add gateway details from
 * the sessions and build the page. The turn travels with the response until it has been sent. App
 * routes narrow the list filter to the App and the caller's profiles, and check a trace's owner
 * before reading its spans or scores.
 */
#include "server/api/trace_routes.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/time/rfc3339.hpp"
#include "server/api/deployment_views.hpp"
#include "server/api/project_loaders.hpp"
#include "server/api/project_request_auth.hpp"
#include "server/api/trace_list_turns.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/binding_rows.hpp"
#include "server/router/reply.hpp"

namespace wexo::server::api {

namespace {

using auth::DeploymentOperation;

// The database filter of a checked query: one row more than the page, to tell whether a next page
// exists without counting.
db::EndpointTraceFilter trace_filter(const TraceListQuery& query) {
  // Expects a query that validate_trace_list_query has passed; the App route then overrides the
  // project and adds its profile filter.
  db::EndpointTraceFilter filter;
  filter.endpoint_id = query.endpoint_id;
  filter.project_id = query.project_id;
  filter.request_id = query.request_id;
  filter.trace_id = query.trace_id;
  if (query.from) filter.from = query.from->at;
  if (query.to) filter.to = query.to->at;
  // The cursor needs both halves: the trace id separates traces created at the same moment.
  if (query.before_created_at && query.before_trace_id) {
    filter.before = db::TraceCursor{query.before_created_at->at, *query.before_trace_id};
  }
  // For a page of 50 this asks for 51 rows; trace_list_response drops the extra one and takes it
  // as the sign of a next page.
  filter.limit = trace_page_size(query.limit) + 1;
  return filter;
}

Json spans_answer(const std::vector<db::TraceSpanRow>& rows) {
  Json spans = Json::array();
  for (const auto& row : rows) spans.push_back(trace_span_json(row));
  Json out = Json::object();
  out["spans"] = std::move(spans);
  return out;
}

Json scores_answer(const std::vector<db::TraceScoreRow>& rows) {
  Json scores = Json::array();
  for (const auto& row : rows) scores.push_back(trace_score_json(row));
  Json out = Json::object();
  out["scores"] = std::move(scores);
  return out;
}

// NotFound unless the trace is the App's and, under a profile filter, of one of its profiles.
asio::awaitable<Result<void, ApiError>> check_trace_readable(const AppState& state, const TraceAccess& access,
                                                             const Uuid& trace_id) {
  WEXO_CO_TRY(const db::TraceOwner owner, co_await state.database.get_trace_owner(trace_id));
  // Answers not found rather than forbidden, so a caller cannot learn that the id belongs to
  // another App.
  if (owner.project_id != access.project.id) co_return unexpected(ApiError::not_found());
  if (access.profile_filter) {
    const auto& allowed = *access.profile_filter;
    // An empty allowed list refuses every trace, and a trace without a profile is refused under
    // any filter.
    if (!owner.profile_id || std::find(allowed.begin(), allowed.end(), *owner.profile_id) == allowed.end()) {
      co_return unexpected(ApiError::not_found());
    }
  }
  co_return Result<void, ApiError>{};
}

}  // namespace

Result<void, ApiError> validate_trace_list_query(const TraceListQuery& query) {
  // True when just one of the two is present. Half a cursor would otherwise be dropped by
  // trace_filter and the first page returned again.
  if (query.before_created_at.has_value() != query.before_trace_id.has_value()) {
    return unexpected(ApiError::invalid("beforeCreatedAt and beforeTraceId must be provided together"));
  }
  // Equal times are refused too, since the range must not be empty. A single bound is accepted.
  if (query.from && query.to && !(query.from->at < query.to->at)) {
    return unexpected(ApiError::invalid("from must be earlier than to"));
  }
  // An exact lookup names its trace, so a range or cursor could only hide it. The endpoint,
  // project and limit may still be given.
  const bool exact = query.request_id || query.trace_id;
  if (exact && (query.from || query.to || query.before_created_at || query.before_trace_id)) {
    return unexpected(ApiError::invalid("exact trace lookup cannot be combined with date or cursor filters"));
  }
  return {};
}

// Fills only what a row lacks and never overwrites a value the database supplied. Works in place,
// and leaves a row's name and metadata alone when its gateway has no session in the list.
void fill_trace_gateway_details(std::vector<db::EndpointTraceListRow>& rows,
                                const std::vector<db::GatewaySessionRow>& sessions) {
  // Keys and pointers refer into sessions, which must stay unchanged while the map is in use.
  std::unordered_map<std::string_view, const db::GatewaySessionRow*> newest;
  newest.reserve(sessions.size());
  // try_emplace keeps the first session of each gateway and ignores later ones, so the order of
  // the list decides which one supplies the details.
  for (const auto& session : sessions) newest.try_emplace(session.gateway_id, &session);

  for (auto& row : rows) {
    if (!row.gateway_id) {
      // A request that is not an object takes the end iterator, so the test below skips it without
      // a lookup.
      const auto member = row.request.is_object() ? row.request.find("gatewayId") : row.request.end();
      if (member == row.request.end() || !member->is_string() || member->get_ref<const std::string&>().empty()) {
        continue;
      }
      // The id from the stored request is written to the row, so it appears in the answer even if
      // no session matches it.
      row.gateway_id = member->get<std::string>();
    }
    const auto found = newest.find(*row.gateway_id);
    if (found == newest.end()) continue;
    const db::GatewaySessionRow& session = *found->second;
    if (!row.gateway_name) {
      const auto name = session.metadata.is_object() ? session.metadata.find("name") : session.metadata.end();
      const bool named =
          name != session.metadata.end() && name->is_string() && !name->get_ref<const std::string&>().empty();
      // The gateway's id stands in when the session's metadata has no usable name.
      row.gateway_name = named ? name->get<std::string>() : *row.gateway_id;
    }
    if (!row.gateway_metadata) row.gateway_metadata = session.metadata;
  }
}

// Cuts the rows to the page and sets the cursor to the last trace kept. Expects the rows in list
// order, including the extra one asked for by trace_filter.
Json trace_list_response(std::vector<db::EndpointTraceListRow> rows, std::int64_t page_size) {
  // A negative page size becomes 0 before the cast, which would otherwise turn it into a huge
  // count.
  std::size_t kept = std::min<std::size_t>(rows.size(), static_cast<std::size_t>(std::max<std::int64_t>(page_size, 0)));
  const auto past = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.past_byte_budget; });
  // The page also ends before the first row past the byte budget. With 51 rows and a page of 50,
  // 50 are kept; if the third row is past the budget, 2 are kept and the cursor names the second.
  // Without such a row the distance is the full row count.
  kept = std::min<std::size_t>(kept, static_cast<std::size_t>(past - rows.begin()));
  Json out = Json::object();
  out["nextCursor"] = nullptr;
  // A cursor is given only when rows were left out, and it needs a kept row to point at.
  if (rows.size() > kept && kept > 0) {
    Json cursor = Json::object();
    // The cursor must be read before the loop below moves the rows away.
    cursor["createdAt"] = format_rfc3339(rows[kept - 1].created_at);
    cursor["traceId"] = rows[kept - 1].id.to_string();
    out["nextCursor"] = std::move(cursor);
  }
  Json traces = Json::array();
  for (std::size_t i = 0; i < kept; ++i) traces.push_back(endpoint_trace_json(std::move(rows[i])));
  out["traces"] = std::move(traces);
  return out;
}

namespace {

// The page's answer, holding the list's turn until it has been written: the rows, their JSON and the
// body's text are the memory a turn stands for, and an answer waiting for a slow reader holds its
// body still.
net::HttpResponse trace_list_answer(std::vector<db::EndpointTraceListRow> rows, std::int64_t page_size,
                                    async::Semaphore::Permit turn) {
  net::HttpResponse answer = router::into_http_response(trace_list_response(std::move(rows), page_size));
  // The response shares ownership of the permit, so the turn returns to the semaphore when the
  // last holder lets go. Releasing it on return would let another list start while this body is
  // still in memory.
  answer.held_until_sent = std::make_shared<async::Semaphore::Permit>(std::move(turn));
  return answer;
}

}  // namespace

asio::awaitable<Result<net::HttpResponse, ApiError>> list_all_traces(const AppState& state,
                                                                     const net::HttpHeaders& headers,
                                                                     TraceListParams query) {
  // The admin check comes first, so other callers learn nothing from the query checks.
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_read));
  WEXO_CO_CHECK(validate_trace_list_query(*query));
  if (query->endpoint_id && query->project_id) {
    co_return unexpected(ApiError::invalid("endpointId and projectId cannot be combined"));
  }
  const db::EndpointTraceFilter filter = trace_filter(*query);
  // Taken after the checks, so a refused query never waits or occupies a turn, and before the
  // read, because the rows already use the memory being limited.
  auto taking = take_trace_list_turn();
  std::optional<async::Semaphore::Permit> turn = co_await std::move(taking);
  if (!turn) co_return trace_lists_busy();
  WEXO_CO_TRY(auto rows, co_await state.database.list_endpoint_traces(filter));
  WEXO_CO_TRY(const auto sessions, co_await state.database.list_gateway_sessions());
  fill_trace_gateway_details(rows, sessions);
  // On an early error return above, the local permit is destroyed and the turn is free again.
  co_return trace_list_answer(std::move(rows), trace_page_size(query->limit), std::move(*turn));
}

asio::awaitable<Result<Json, ApiError>> list_any_trace_spans(const AppState& state, const net::HttpHeaders& headers,
                                                             TraceId id) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_read));
  // Needs no owner check, because the admin may read the traces of every App.
  WEXO_CO_TRY(const auto rows, co_await state.database.list_trace_spans(*id));
  co_return spans_answer(rows);
}

asio::awaitable<Result<Json, ApiError>> list_any_trace_scores(const AppState& state, const net::HttpHeaders& headers,
                                                              TraceId id) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_read));
  WEXO_CO_TRY(const auto rows, co_await state.database.list_trace_scores(*id));
  co_return scores_answer(rows);
}

asio::awaitable<Result<net::HttpResponse, ApiError>> list_app_traces(const AppState& state,
                                                                     const net::HttpHeaders& headers, TraceAppSlug slug,
                                                                     TraceListParams query) {
  WEXO_CO_TRY(const TraceAccess access, co_await authorize_trace_access(*slug, state, headers));
  WEXO_CO_CHECK(validate_trace_list_query(*query));
  const Uuid& app_id = access.project.id;
  // A projectId is redundant on this route but accepted when it names the same App; a different
  // one is an error rather than being silently replaced.
  if (query->project_id && *query->project_id != app_id) {
    co_return unexpected(ApiError::invalid("projectId does not match the project route"));
  }
  // Checks the endpoint against this App before a turn is taken, and passes any failure on as the
  // answer.
  if (query->endpoint_id) WEXO_CO_CHECK(co_await load_endpoint_in_project(state.database, app_id, *query->endpoint_id));

  db::EndpointTraceFilter filter = trace_filter(*query);
  // Set regardless of the query, so the list stays within the App even when no projectId was sent.
  filter.project_id = app_id;
  // Filtering by profile in the database keeps page sizes and cursors right; removing rows
  // afterwards would leave short pages.
  filter.profile_ids = access.profile_filter;
  auto taking = take_trace_list_turn();
  std::optional<async::Semaphore::Permit> turn = co_await std::move(taking);
  if (!turn) co_return trace_lists_busy();
  WEXO_CO_TRY(auto rows, co_await state.database.list_endpoint_traces(filter));
  WEXO_CO_TRY(const auto gateways, co_await project_deployment_gateways(state.database, access.project));
  WEXO_CO_TRY(auto sessions, co_await state.database.list_gateway_sessions());
  // Keeps the sessions of this App's deployment gateways, so a row naming another gateway gets no
  // name or metadata from it.
  std::erase_if(sessions, [&](const db::GatewaySessionRow& s) { return !gateways.contains(s.gateway_id); });
  fill_trace_gateway_details(rows, sessions);
  co_return trace_list_answer(std::move(rows), trace_page_size(query->limit), std::move(*turn));
}

asio::awaitable<Result<Json, ApiError>> list_app_trace_spans(const AppState& state, const net::HttpHeaders& headers,
                                                             TraceAppSlug slug, TraceId id) {
  WEXO_CO_TRY(const TraceAccess access, co_await authorize_trace_access(*slug, state, headers));
  // The span query takes the trace id alone, so this check is what ties the result to the App and
  // the caller's profiles.
  WEXO_CO_CHECK(co_await check_trace_readable(state, access, *id));
  WEXO_CO_TRY(const auto rows, co_await state.database.list_trace_spans(*id));
  co_return spans_answer(rows);
}

asio::awaitable<Result<Json, ApiError>> list_app_trace_scores(const AppState& state, const net::HttpHeaders& headers,
                                                              TraceAppSlug slug, TraceId id) {
  WEXO_CO_TRY(const TraceAccess access, co_await authorize_trace_access(*slug, state, headers));
  // Must precede the read for the same reason as with spans: list_trace_scores knows nothing of
  // the caller.
  WEXO_CO_CHECK(co_await check_trace_readable(state, access, *id));
  WEXO_CO_TRY(const auto rows, co_await state.database.list_trace_scores(*id));
  co_return scores_answer(rows);
}

}  // namespace wexo::server::api
