// Database methods that read traces: the filtered, paged trace list and the spans, scores and owner
// of one trace.
#include "common/sql/sql_builder.hpp"
#include "server/db/database.hpp"
#include "server/db/query.hpp"
#include "server/db/trace_rows.hpp"

namespace wexo::server::db {

namespace {

// The 30 columns of EndpointTraceListRow over `trace` (a listed trace) and `page` (its place in the
// page), with the dialect's JSON access for the session name and the score values. A trace past the
// page's byte budget comes without its request and response.
std::string trace_list_select(sql::Dialect dialect) {
  // Both dialects must yield the same 30 column names, since RowTraits<EndpointTraceListRow> maps
  // them to members. A column added here needs its counterpart there.
  const bool sqlite = dialect == sql::Dialect::sqlite;
  // A session whose metadata has no name shows its gateway_id instead. A trace without a session
  // gets NULL from both, so gateway_name stays empty.
  const std::string_view gateway_name =
      sqlite ? "COALESCE(json_extract(gateway_session.metadata, '$.name'), gateway_session.gateway_id)"
             : "COALESCE(gateway_session.metadata ->> 'name', gateway_session.gateway_id)";
  // Both forms unwrap a JSON string to bare text. Without that, a stored "fail" would keep its
  // quotes and never equal 'fail' in the verdict below.
  const std::string_view score_value = sqlite ? "json_extract(score.value, '$')" : "(score.value #>> '{}')";
  // Starts at FROM and ends inside the WHERE clause, so each use can put its own SELECT in front
  // and append further AND conditions.
  const std::string app_scores =
      "FROM trace_scores score WHERE score.trace_id = trace.id AND score.source = 'application' "
      "AND score.name IN ('OUTPUT_ACCEPTED', 'ACTION_APPLIED', 'FRAME_PRESENTED')";
  const std::string value = std::string(score_value);
  // The closing parenthesis ends the subquery that each caller opens. Ordering by id after
  // created_at makes model, completion_start_ms and usage come from the same span even when two
  // root spans share a time.
  const std::string first_root =
      " FROM trace_spans span WHERE span.trace_id = trace.id AND span.parent_span_id IS NULL "
      "ORDER BY span.created_at ASC, span.id ASC LIMIT 1)";
  std::string s =
      "SELECT trace.id AS id, trace.request_id AS request_id, trace.endpoint_id AS endpoint_id, "
      "trace.project_id AS project_id, trace.gateway_session_id AS gateway_session_id, "
      "gateway_session.gateway_id AS gateway_id, ";
  s += std::string(gateway_name) + " AS gateway_name, gateway_session.metadata AS gateway_metadata, ";
  s += "trace.profile_id AS profile_id, trace.profile_version_id AS profile_version_id, "
       "profile.slug AS profile_slug, profile.name AS profile_name, "
       "profile_version.version_number AS profile_version_number, trace.operation AS operation, "
       "trace.provider_key AS provider_key, trace.capability_kind AS capability_kind, "
       "trace.selection_key AS selection_key, trace.status AS status, trace.latency_ms AS latency_ms, ";
  s += "(SELECT span.model" + first_root + " AS model, ";
  s += "(SELECT span.completion_start_ms" + first_root + " AS completion_start_ms, ";
  s += "(SELECT span.usage" + first_root + " AS usage, ";
  // Unlike the figures above, this takes the newest matching span, at whatever depth it sits in
  // the trace.
  s += "(SELECT span.duration_ms FROM trace_spans span WHERE span.trace_id = trace.id "
       "AND span.kind = 'provider_stage' AND span.name = 'Decode' "
       "ORDER BY span.created_at DESC, span.id DESC LIMIT 1) AS decode_ms, ";
  // The first matching branch decides, so one 'fail' outweighs everything else, even while other
  // scores are still absent; 'unknown' comes next.
  s += "CASE WHEN EXISTS (SELECT 1 " + app_scores + " AND " + value + " = 'fail') THEN 'fail' ";
  s += "WHEN EXISTS (SELECT 1 " + app_scores + " AND " + value + " = 'unknown') THEN 'unknown' ";
  // COUNT(DISTINCT) makes a repeated score name count once, so all three names must be present.
  // One pass and two notApplicable give 'pass'; two passes with the third name absent fall through
  // to 'unknown'.
  s += "WHEN (SELECT COUNT(DISTINCT score.name) " + app_scores + ") = 3 AND EXISTS (SELECT 1 " + app_scores + " AND " +
       value + " = 'pass') THEN 'pass' ";
  s += "WHEN (SELECT COUNT(DISTINCT score.name) " + app_scores + ") = 3 AND NOT EXISTS (SELECT 1 " + app_scores +
       " AND " + value + " <> 'notApplicable') THEN 'notApplicable' ";
  // Scores that fit no branch above, such as an incomplete set, end as 'unknown'. NULL is left for
  // a trace with no application score at all.
  s += "WHEN EXISTS (SELECT 1 " + app_scores + ") THEN 'unknown' ELSE NULL END AS app_outcome, ";
  // The left-out request becomes the JSON document null because its member is a plain Json, while
  // response is optional and can take SQL NULL. past_byte_budget tells such a request from one
  // stored as null.
  s += "CASE WHEN page.past = 1 THEN 'null' ELSE trace.request END AS request, "
       "CASE WHEN page.past = 1 THEN NULL ELSE trace.response END AS response, trace.error AS error, "
       "trace.created_at AS created_at, trace.completed_at AS completed_at, "
       "(page.past = 1) AS past_byte_budget ";
  return s;
}

// The stored size of a trace's request and response, in bytes.
std::string_view trace_body_bytes(sql::Dialect dialect) {
  // SQLite's length() counts characters for text, hence the cast to BLOB to count bytes. A missing
  // response adds 0; without COALESCE it would turn the whole sum into NULL.
  return dialect == sql::Dialect::sqlite
             ? "length(CAST(trace.request AS BLOB)) + COALESCE(length(CAST(trace.response AS BLOB)), 0)"
             : "octet_length(trace.request::text) + COALESCE(octet_length(trace.response::text), 0)";
}

}  // namespace

// The coroutine keeps only a reference to the filter, so the caller's object must live until the
// body has finished reading it.
Awaitable<Result<std::vector<EndpointTraceListRow>, ApiError>> Database::list_endpoint_traces(
    const EndpointTraceFilter& filter) const {
  const sql::Dialect dialect = this->dialect();
  // The page's traces are chosen first, by id with their body sizes, newest first; a trace is past the
  // budget when the bodies before it on the page already reach it. Only then are the rows read, the
  // bodies of those past the budget left out, so a page holds at most one trace's bodies more than
  // the budget, however large the stored bodies are.
  sql::SqlBuilder q(trace_list_select(dialect));
  // The frame ends one row before the current one, and COALESCE gives the first row 0. With a
  // budget of 2 MiB and bodies of 1.5, 1 and 0.5 MiB, the sums before each are 0, 1.5 and 2.5, so
  // only the third is past. A budget of 0 strips even the first.
  q.sql(
       "FROM (SELECT page.id AS id, CASE WHEN COALESCE(SUM(page.body_bytes) OVER (ORDER BY page.created_at DESC, "
       "page.id DESC ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0) >= ")
      .bind(filter.body_bytes)
      .sql(" THEN 1 ELSE 0 END AS past FROM (SELECT trace.id AS id, trace.created_at AS created_at, ")
      .sql(trace_body_bytes(dialect))
      .sql(" AS body_bytes FROM endpoint_traces trace");
  bool has_condition = false;
  // Writes WHERE before the first condition and AND before later ones. Each call must be followed
  // at once by a condition, or the statement is malformed.
  auto next_condition = [&]() -> sql::SqlBuilder& {
    q.sql(has_condition ? " AND " : " WHERE ");
    has_condition = true;
    return q;
  };
  if (filter.endpoint_id) {
    next_condition().sql("trace.endpoint_id = ").bind(*filter.endpoint_id);
  } else if (filter.project_id) {
    next_condition().sql("trace.project_id = ").bind(*filter.project_id);
  }
  if (filter.request_id) next_condition().sql("trace.request_id = ").bind(*filter.request_id);
  if (filter.trace_id) next_condition().sql("trace.id = ").bind(*filter.trace_id);
  // An absent list sets no condition, but an empty one must match nothing. PostgreSQL rejects "IN
  // ()", so a false condition takes its place.
  if (filter.profile_ids) {
    if (filter.profile_ids->empty()) {
      next_condition().sql("1 = 0");
    } else {
      next_condition().sql("trace.profile_id IN (").bind_list(*filter.profile_ids).sql(")");
    }
  }
  // Times bind in the stored form of the dialect (SQLite: %Y-%m-%dT%H:%M:%fZ text), so comparisons
  // with created_at are exact.
  if (filter.from) next_condition().sql("trace.created_at >= ").bind(*filter.from);
  // The upper bound is exclusive, so adjoining ranges can share a time without listing a trace
  // twice.
  if (filter.to) next_condition().sql("trace.created_at < ").bind(*filter.to);
  // Both branches keep what follows the cursor in newest-first order, with id deciding between
  // equal times. After a cursor at 12:00 with id 5, a trace at 12:00 with id 4 still comes, while
  // id 6 does not.
  if (filter.before) {
    if (dialect == sql::Dialect::sqlite) {
      next_condition()
          .sql("(trace.created_at < ")
          .bind(filter.before->created_at)
          .sql(" OR (trace.created_at = ")
          .bind(filter.before->created_at)
          .sql(" AND trace.id < ")
          .bind(filter.before->id)
          .sql("))");
    } else {
      next_condition()
          .sql("(trace.created_at, trace.id) < (")
          .bind(filter.before->created_at)
          .sql(", ")
          .bind(filter.before->id)
          .sql(")");
    }
  }
  // This order has to agree with the cursor condition and the window's order, or pages would skip
  // or repeat traces. The limit applies inside the subquery, so the budget is summed over this
  // page alone.
  q.sql(" ORDER BY trace.created_at DESC, trace.id DESC LIMIT ").bind(filter.limit);
  // LEFT JOIN keeps traces that have no session or profile. The order is stated again because a
  // join need not preserve that of its subquery.
  q.sql(
      ") page) page JOIN endpoint_traces trace ON trace.id = page.id "
      "LEFT JOIN agent_gateway_sessions gateway_session ON gateway_session.session_id = trace.gateway_session_id "
      "LEFT JOIN agent_profiles profile ON profile.id = trace.profile_id "
      "LEFT JOIN agent_profile_versions profile_version ON profile_version.id = trace.profile_version_id "
      "ORDER BY trace.created_at DESC, trace.id DESC");
  co_return co_await fetch_all<EndpointTraceListRow>(pool(), q.text(), q.params());
}

// The result is a flat list; parent_span_id holds the tree. A trace without spans and an unknown
// id both match no rows.
Awaitable<Result<std::vector<TraceSpanRow>, ApiError>> Database::list_trace_spans(const Uuid& trace_id) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT id, trace_id, parent_span_id, name, kind, observation_type, status, provider_key, capability_kind, "
      "model, model_parameters, completion_start_ms, usage, duration_ms, input_summary, output_summary, attributes, "
      "error, created_at, completed_at FROM trace_spans WHERE trace_id = $1 ORDER BY created_at ASC");
  co_return co_await fetch_all<TraceSpanRow>(pool(), q, trace_id);
}

// Scores from every source are returned, not just the 'application' ones that make up app_outcome,
// and value stays JSON rather than unwrapped text.
Awaitable<Result<std::vector<TraceScoreRow>, ApiError>> Database::list_trace_scores(const Uuid& trace_id) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT id, trace_id, span_id, name, data_type, value, source, created_at FROM trace_scores "
      "WHERE trace_id = $1 ORDER BY created_at ASC, id ASC");
  co_return co_await fetch_all<TraceScoreRow>(pool(), q, trace_id);
}

// Both members are optional, so a trace that exists can still come back with neither a project nor
// a profile.
Awaitable<Result<TraceOwner, ApiError>> Database::get_trace_owner(const Uuid& trace_id) const {
  static constexpr sql::Statement q =
      sql::Statement::both("SELECT project_id, profile_id FROM endpoint_traces WHERE id = $1");
  co_return co_await fetch_one<TraceOwner>(pool(), q, trace_id);
}

// The request is looked up within the given project, so a request id recorded under another
// project finds nothing.
Awaitable<Result<std::optional<FeedbackTraceRow>, ApiError>> Database::get_feedback_trace(
    const Uuid& project_id, const Uuid& request_id) const {
  // The root span is picked by the same order as in the trace list. A trace without a root span is
  // still returned, with root_span_id empty.
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT trace.id AS id, trace.project_id AS project_id, trace.profile_id AS profile_id, "
      "(SELECT span.id FROM trace_spans span WHERE span.trace_id = trace.id AND span.parent_span_id IS NULL "
      "ORDER BY span.created_at ASC, span.id ASC LIMIT 1) AS root_span_id, "
      "trace.gateway_session_id AS gateway_session_id, trace.capability_kind AS capability_kind, "
      "trace.created_at AS created_at FROM endpoint_traces trace "
      "WHERE trace.project_id = $1 AND trace.request_id = $2");
  // Both arguments are Uuids, so the compiler would not notice a swap; their order must follow $1
  // and $2.
  co_return co_await fetch_optional<FeedbackTraceRow>(pool(), q, project_id, request_id);
}

}  // namespace wexo::server::db
