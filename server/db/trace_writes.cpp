// Database methods that write endpoint traces and their spans. Every JSON document and error text
// is redacted here, whatever the caller did before.
#include <iterator>
#include <string>

#include "server/db/bound_time.hpp"
#include "server/db/database.hpp"
#include "server/db/query.hpp"
#include "server/db/server_instance.hpp"
#include "server/db/trace_rows.hpp"
#include "server/telemetry/trace_redaction.hpp"

namespace wexo::server::db {

namespace {

// The document bound as it is stored, redacted: without a copy when redaction leaves it as it is.
sql::Param redacted(const Json& value) { return sql::Param::json_text(telemetry::stored_json_text(value)); }
// The same, with `written` the text of `value` as json::write_json writes it (null: none yet).
sql::Param redacted(const Json& value, const std::string* written) {
  if (written == nullptr) return redacted(value);
  if (!telemetry::redaction_changes(value, 0)) return sql::Param::json_text(*written);
  return sql::to_param(telemetry::redact_json_value(value, 0));
}
sql::Param redacted(const std::optional<Json>& value) {
  if (!value) return sql::Param::null_of(sql::Param::Type::json);  // as sql::to_param binds none
  return redacted(*value);
}
// An error text bound as it is stored, redacted (none: NULL).
sql::Param redacted_error_param(const std::optional<std::string>& error) {
  if (!error) return sql::Param::null_of(sql::Param::Type::text);
  return sql::Param::text(telemetry::redact_trace_error(*error));
}

// On SQLite the times these statements store (created_at, completed_at) are bound as their last value
// (see with_time): the text strftime('%Y-%m-%dT%H:%M:%fZ', 'now') would give, from one reading of the
// clock for the rows written together, without formatting it in SQL for every row. PostgreSQL's
// take NOW().
constexpr sql::Statement kInsertTrace{
    .sqlite =
        "INSERT INTO endpoint_traces (id, request_id, endpoint_id, project_id, gateway_session_id, profile_id, "
        "profile_version_id, operation, provider_key, capability_kind, selection_key, status, request, "
        "server_instance_id, created_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, 'pending', $12, $13, $14)",
    .postgres =
        "INSERT INTO endpoint_traces (id, request_id, endpoint_id, project_id, gateway_session_id, profile_id, "
        "profile_version_id, operation, provider_key, capability_kind, selection_key, status, request, "
        "server_instance_id) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, 'pending', $12, $13)",
    .maps_constraints = true};
constexpr sql::Statement kInsertSpan{
    .sqlite =
        "INSERT INTO trace_spans (id, trace_id, parent_span_id, name, kind, observation_type, status, provider_key, "
        "capability_kind, model, model_parameters, input_summary, attributes, created_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, 'pending', $7, $8, $9, $10, $11, $12, $13)",
    .postgres =
        "INSERT INTO trace_spans (id, trace_id, parent_span_id, name, kind, observation_type, status, provider_key, "
        "capability_kind, model, model_parameters, input_summary, attributes) "
        "VALUES ($1, $2, $3, $4, $5, $6, 'pending', $7, $8, $9, $10, $11, $12)"};
constexpr sql::Statement kCompleteTrace{
    .sqlite =
        "UPDATE endpoint_traces SET status = $2, latency_ms = $3, response = $4, error = $5, "
        "completed_at = $6 WHERE request_id = $1",
    .postgres =
        "UPDATE endpoint_traces SET status = $2, latency_ms = $3, response = $4, error = $5, "
        "completed_at = NOW() WHERE request_id = $1"};
// A summary marked canonical (attributes._wexoTraceIo.outputCanonical true) is the gateway's own
// report of the output and is kept. On SQLite only attributes whose text names outputCanonical at all
// are parsed for it (instr first): the stored documents come from this Server's JSON writer, which
// never escapes a letter of a member name.
constexpr sql::Statement kCompleteSpan{
    .sqlite =
        "UPDATE trace_spans SET status = $2, duration_ms = $3, output_summary = CASE WHEN "
        "instr(attributes, 'outputCanonical') > 0 AND "
        "json_extract(attributes, '$._wexoTraceIo.outputCanonical') = 1 THEN output_summary ELSE $4 END, "
        "error = $5, completed_at = $6 WHERE id = $1",
    .postgres =
        "UPDATE trace_spans SET status = $2, duration_ms = $3, output_summary = CASE WHEN "
        "COALESCE(attributes, '{}'::jsonb) @> '{\"_wexoTraceIo\":{\"outputCanonical\":true}}'::jsonb "
        "THEN output_summary ELSE $4 END, error = $5, completed_at = NOW() WHERE id = $1"};
// kCompleteSpan and kUpdateSpanCompletion in one statement ($6 and $7 as the latter's $2 and $3; on
// SQLite the time then as $8).
constexpr sql::Statement kCompleteSpanWithCompletion{
    .sqlite =
        "UPDATE trace_spans SET status = $2, duration_ms = $3, output_summary = CASE WHEN "
        "instr(attributes, 'outputCanonical') > 0 AND "
        "json_extract(attributes, '$._wexoTraceIo.outputCanonical') = 1 THEN output_summary ELSE $4 END, "
        "error = $5, completed_at = $8, "
        "completion_start_ms = COALESCE($6, completion_start_ms), usage = COALESCE($7, usage) WHERE id = $1",
    .postgres =
        "UPDATE trace_spans SET status = $2, duration_ms = $3, output_summary = CASE WHEN "
        "COALESCE(attributes, '{}'::jsonb) @> '{\"_wexoTraceIo\":{\"outputCanonical\":true}}'::jsonb "
        "THEN output_summary ELSE $4 END, error = $5, completed_at = NOW(), "
        "completion_start_ms = COALESCE($6, completion_start_ms), usage = COALESCE($7, usage) WHERE id = $1"};
// PostgreSQL: a trace and its root span in one statement (kInsertTrace's $1-$13, then kInsertSpan's
// as $14-$25), and a span's completion and its trace's in one (kCompleteSpan's or
// kCompleteSpanWithCompletion's, then kCompleteTrace's after them). A single statement needs no
// transaction block of its own, and each of these takes the server one statement's work (its
// executor, its protocol messages and the BEGIN and COMMIT around a pair) instead of four.
constexpr std::string_view kInsertTraceWithSpanPostgres =
    "WITH trace AS (INSERT INTO endpoint_traces (id, request_id, endpoint_id, project_id, gateway_session_id, "
    "profile_id, profile_version_id, operation, provider_key, capability_kind, selection_key, status, request, "
    "server_instance_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, 'pending', $12, $13)) "
    "INSERT INTO trace_spans (id, trace_id, parent_span_id, name, kind, observation_type, status, provider_key, "
    "capability_kind, model, model_parameters, input_summary, attributes) "
    "VALUES ($14, $15, $16, $17, $18, $19, 'pending', $20, $21, $22, $23, $24, $25)";
constexpr std::string_view kCompleteSpanAndTracePostgres =
    "WITH span AS (UPDATE trace_spans SET status = $2, duration_ms = $3, output_summary = CASE WHEN "
    "COALESCE(attributes, '{}'::jsonb) @> '{\"_wexoTraceIo\":{\"outputCanonical\":true}}'::jsonb "
    "THEN output_summary ELSE $4 END, error = $5, completed_at = NOW() WHERE id = $1) "
    "UPDATE endpoint_traces SET status = $7, latency_ms = $8, response = $9, error = $10, "
    "completed_at = NOW() WHERE request_id = $6";
constexpr std::string_view kCompleteSpanWithCompletionAndTracePostgres =
    "WITH span AS (UPDATE trace_spans SET status = $2, duration_ms = $3, output_summary = CASE WHEN "
    "COALESCE(attributes, '{}'::jsonb) @> '{\"_wexoTraceIo\":{\"outputCanonical\":true}}'::jsonb "
    "THEN output_summary ELSE $4 END, error = $5, completed_at = NOW(), "
    "completion_start_ms = COALESCE($6, completion_start_ms), usage = COALESCE($7, usage) WHERE id = $1) "
    "UPDATE endpoint_traces SET status = $9, latency_ms = $10, response = $11, error = $12, "
    "completed_at = NOW() WHERE request_id = $8";

constexpr sql::Statement kUpdateSpanCompletion = sql::Statement::both(
    "UPDATE trace_spans SET completion_start_ms = COALESCE($2, completion_start_ms), "
    "usage = COALESCE($3, usage) WHERE id = $1");

// The bound values of each statement above, redacted where the statement stores redacted values.
// A document's or an error's bound text is moved in after the values before it: make_params would
// copy each of them once more.
// `server_instance` is the Server process that runs the call (none: the handle of a tool or a test).
sql::Params insert_trace_params(const Uuid& id, const NewEndpointTrace& trace,
                                const std::optional<Uuid>& server_instance) {
  sql::Params params = params_with_room(
      3, id, trace.request_id, trace.endpoint_id, trace.project_id, trace.gateway_session_id, trace.profile_id,
      trace.profile_version_id, trace.operation, trace.provider_key, trace.capability_kind, trace.selection_key);
  params.push_back(redacted(trace.request));
  params.push_back(sql::to_param(server_instance));
  return params;
}
// `trace_id` is the span's trace (span.trace_id, or the trace written beside it).
sql::Params insert_span_params(const NewTraceSpan& span, const Uuid& trace_id) {
  sql::Params params = params_with_room(4, span.id, trace_id, span.parent_span_id, span.name, span.kind,
                                        span.observation_type, span.provider_key, span.capability_kind, span.model);
  params.push_back(redacted(span.model_parameters));
  params.push_back(redacted(span.input_summary));
  params.push_back(redacted(span.attributes));
  return params;
}
// `response` may be null: none. `response_text`, when not null, is the response as written.
sql::Params complete_trace_params(const Uuid& request_id, const std::string& status, std::int64_t latency_ms,
                                  const Json* response, const std::string* response_text,
                                  const std::optional<std::string>& error) {
  sql::Params params = params_with_room(3, request_id, status, latency_ms);
  params.push_back(response != nullptr ? redacted(*response, response_text) : redacted(std::optional<Json>()));
  params.push_back(redacted_error_param(error));
  return params;
}
sql::Params complete_span_params(const Uuid& span_id, const std::string& status, std::int64_t duration_ms,
                                 const std::optional<Json>& output_summary, const std::optional<std::string>& error) {
  // Room for the time, or for complete_span_with_completion_params's two values and the time.
  sql::Params params = params_with_room(5, span_id, status, duration_ms);
  params.push_back(redacted(output_summary));
  params.push_back(redacted_error_param(error));
  return params;
}
sql::Params complete_span_with_completion_params(const EndpointTraceOutcome& outcome) {
  sql::Params params = complete_span_params(outcome.request_id, outcome.span_status, outcome.duration_ms,
                                            outcome.output_summary, outcome.span_error);
  params.push_back(sql::to_param(outcome.completion_start_ms));
  params.push_back(sql::to_param(outcome.usage));
  return params;
}
sql::Params span_completion_params(const Uuid& span_id, const std::optional<std::int64_t>& completion_start_ms,
                                   const std::optional<Json>& usage) {
  return sql::make_params(span_id, completion_start_ms, usage);
}

// `params` of one of the statements above with, on SQLite, the time it stores (stored_time_now: read
// here, once for the rows written together, rather than on the writer's thread for each) as its
// last value.
sql::Params with_time(sql::Params params, sql::Dialect dialect, const std::string& stored_time) {
  if (dialect == sql::Dialect::sqlite) params.push_back(sql::Param::text(stored_time));
  return params;
}

// The bound values of two statements run as one, the first's before the second's.
sql::Params joined_params(sql::Params first, sql::Params second) {
  first.insert(first.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
  return first;
}

// One statement on the pool, its failure mapped as the statement says.
Awaitable<Result<void, ApiError>> write_one(sql::Pool& pool, const sql::Statement& statement, sql::Params params) {
  auto writing = pool.execute(statement.text(pool.dialect()), std::move(params));
  auto written = co_await std::move(writing);
  if (!written) co_return unexpected(to_api_error(statement, std::move(written).error()));
  co_return Result<void, ApiError>();
}

// A batch statement's outcome, its failure mapped as the statement says; none when it did not run.
std::optional<Result<void, ApiError>> mapped_outcome(const sql::Statement& statement, sql::BatchOutcome outcome) {
  if (!outcome) return std::nullopt;
  if (!*outcome) return Result<void, ApiError>(unexpected(to_api_error(statement, std::move(*outcome).error())));
  return Result<void, ApiError>();
}

}  // namespace

Awaitable<Result<Uuid, ApiError>> Database::insert_endpoint_trace(const NewEndpointTrace& trace) const {
  const Uuid id = Uuid::new_v4();
  auto writing =
      write_one(pool(), kInsertTrace,
                with_time(insert_trace_params(id, trace, server_instance_id()), dialect(), stored_time_now(dialect())));
  WEXO_CO_CHECK(co_await std::move(writing));
  co_return id;
}

Awaitable<Result<Uuid, ApiError>> Database::insert_trace_span(const NewTraceSpan& span) const {
  auto writing = write_one(pool(), kInsertSpan,
                           with_time(insert_span_params(span, span.trace_id), dialect(), stored_time_now(dialect())));
  WEXO_CO_CHECK(co_await std::move(writing));
  co_return span.id;
}

Awaitable<Result<void, ApiError>> Database::complete_endpoint_trace(const Uuid& request_id, const std::string& status,
                                                                    std::int64_t latency_ms,
                                                                    const std::optional<Json>& response,
                                                                    const std::optional<std::string>& error) const {
  const Json* stored = response ? &*response : nullptr;
  auto writing = write_one(pool(), kCompleteTrace,
                           with_time(complete_trace_params(request_id, status, latency_ms, stored, nullptr, error),
                                     dialect(), stored_time_now(dialect())));
  co_return co_await std::move(writing);
}

Awaitable<Result<void, ApiError>> Database::complete_trace_span(const Uuid& span_id, const std::string& status,
                                                                std::int64_t duration_ms,
                                                                const std::optional<Json>& output_summary,
                                                                const std::optional<std::string>& error) const {
  auto writing = write_one(pool(), kCompleteSpan,
                           with_time(complete_span_params(span_id, status, duration_ms, output_summary, error),
                                     dialect(), stored_time_now(dialect())));
  co_return co_await std::move(writing);
}

Awaitable<Result<void, ApiError>> Database::update_span_completion(
    const Uuid& span_id, const std::optional<std::int64_t>& completion_start_ms,
    const std::optional<Json>& usage) const {
  if (!completion_start_ms && !usage) co_return Result<void, ApiError>();
  auto writing = write_one(pool(), kUpdateSpanCompletion, span_completion_params(span_id, completion_start_ms, usage));
  co_return co_await std::move(writing);
}

Database::BoundTraceOpening Database::bind_trace_opening(const NewEndpointTrace& trace,
                                                         const NewTraceSpan& span) const {
  BoundTraceOpening opening{.id = Uuid::new_v4(), .trace = {}, .span = {}};
  // The trace and its span are stored as opened at the same time.
  const std::string opened = stored_time_now(dialect());
  opening.trace = with_time(insert_trace_params(opening.id, trace, server_instance_id()), dialect(), opened);
  opening.span = with_time(insert_span_params(span, opening.id), dialect(), opened);
  return opening;
}

Awaitable<Result<Uuid, ApiError>> Database::open_endpoint_trace(const NewEndpointTrace& trace,
                                                                const NewTraceSpan& span) const {
  co_return co_await open_endpoint_trace(bind_trace_opening(trace, span));
}

Awaitable<Result<Uuid, ApiError>> Database::open_endpoint_trace(BoundTraceOpening opening) const {
  const Uuid id = opening.id;
  if (dialect() == sql::Dialect::postgres) {
    // One statement for the pair. The server refusing it stored neither row: the two then go again
    // apart below, so that each refusal is reported as its own statement's. Any other failure
    // (a broken connection) leaves open what was stored, and is the answer.
    std::vector<sql::BatchStatement> together;
    together.push_back({kInsertTraceWithSpanPostgres, joined_params(opening.trace, opening.span), false, false});
    auto writing = pool().write_batch(std::move(together));
    std::vector<sql::BatchOutcome> outcomes = co_await std::move(writing);
    if (*outcomes[0]) co_return id;
    if (outcomes[0]->error().kind != sql::ErrorKind::statement) {
      co_return unexpected(to_api_error(kInsertTrace, std::move(*outcomes[0]).error()));
    }
  }
  std::vector<sql::BatchStatement> batch;
  // Trace rows are no cached read's business: these writes leave the pool's write count alone.
  batch.push_back({kInsertTrace.text(dialect()), std::move(opening.trace), false, false});
  batch.push_back({kInsertSpan.text(dialect()), std::move(opening.span), true, false});
  auto writing = pool().write_batch(std::move(batch));
  std::vector<sql::BatchOutcome> outcomes = co_await std::move(writing);
  WEXO_CO_CHECK(*mapped_outcome(kInsertTrace, std::move(outcomes[0])));
  WEXO_CO_CHECK(*mapped_outcome(kInsertSpan, std::move(outcomes[1])));
  co_return id;
}

namespace {
// The trace's own completion, run after the span's when the outcome says so.
sql::BatchStatement complete_trace_statement(const EndpointTraceOutcome& outcome, sql::Dialect dialect,
                                             const std::string& completed) {
  return {kCompleteTrace.text(dialect),
          with_time(complete_trace_params(outcome.request_id, outcome.trace_status, outcome.latency_ms,
                                          outcome.response, outcome.response_text, outcome.trace_error),
                    dialect, completed),
          outcome.trace_after_span, false};
}
}  // namespace

Awaitable<EndpointTraceWrites> Database::finish_endpoint_trace(const EndpointTraceOutcome& outcome) const {
  const bool sets_completion = outcome.completion_start_ms || outcome.usage;
  // The span and the trace are stored as completed at the same time, in every attempt below.
  const std::string completed = stored_time_now(dialect());
  EndpointTraceWrites writes;
  if (dialect() == sql::Dialect::postgres) {
    // The span's outcome (with its completion) and the trace's in one statement. Should it fail,
    // the writes go again as below, each with its own outcome: updates that set the same values
    // again, whatever of them a broken connection may have stored.
    std::vector<sql::BatchStatement> together;
    together.push_back(
        {sets_completion ? kCompleteSpanWithCompletionAndTracePostgres : kCompleteSpanAndTracePostgres,
         joined_params(sets_completion
                           ? complete_span_with_completion_params(outcome)
                           : complete_span_params(outcome.request_id, outcome.span_status, outcome.duration_ms,
                                                  outcome.output_summary, outcome.span_error),
                       complete_trace_statement(outcome, dialect(), completed).params),
         false, false});
    auto writing = pool().write_batch(std::move(together));
    std::vector<sql::BatchOutcome> outcomes = co_await std::move(writing);
    if (*outcomes[0]) {
      writes.span = Result<void, ApiError>();
      writes.trace = Result<void, ApiError>();
      co_return writes;
    }
  }
  bool trace_written = false;
  if (sets_completion) {
    // The span's completion and its outcome in one statement: one row version and one statement
    // fewer for the store on every call that reports usage. Should that statement fail, the two
    // writes go again apart below, so that a completion the store refuses (a usage document it
    // cannot hold) still leaves the span's outcome stored, as it would alone.
    std::vector<sql::BatchStatement> together;
    together.push_back({kCompleteSpanWithCompletion.text(dialect()),
                        with_time(complete_span_with_completion_params(outcome), dialect(), completed), false, false});
    together.push_back(complete_trace_statement(outcome, dialect(), completed));
    auto writing = pool().write_batch(std::move(together));
    std::vector<sql::BatchOutcome> outcomes = co_await std::move(writing);
    writes.trace = mapped_outcome(kCompleteTrace, std::move(outcomes[1]));
    if (outcomes[0] && *outcomes[0]) {
      writes.span = Result<void, ApiError>();
      co_return writes;
    }
    trace_written = writes.trace.has_value();
  }
  std::vector<sql::BatchStatement> batch;
  if (sets_completion) {
    batch.push_back({kUpdateSpanCompletion.text(dialect()),
                     span_completion_params(outcome.request_id, outcome.completion_start_ms, outcome.usage), false,
                     false});
  }
  batch.push_back({kCompleteSpan.text(dialect()),
                   with_time(complete_span_params(outcome.request_id, outcome.span_status, outcome.duration_ms,
                                                  outcome.output_summary, outcome.span_error),
                             dialect(), completed),
                   false, false});
  if (!trace_written) {
    batch.push_back(complete_trace_statement(outcome, dialect(), completed));
  }
  auto writing = pool().write_batch(std::move(batch));
  std::vector<sql::BatchOutcome> outcomes = co_await std::move(writing);
  std::size_t next = 0;
  if (sets_completion) writes.span_completion = *mapped_outcome(kUpdateSpanCompletion, std::move(outcomes[next++]));
  writes.span = *mapped_outcome(kCompleteSpan, std::move(outcomes[next++]));
  if (!trace_written) writes.trace = mapped_outcome(kCompleteTrace, std::move(outcomes[next]));
  co_return writes;
}

Awaitable<Result<void, ApiError>> Database::fail_unfinished_traces() const {
  static constexpr sql::Statement spans{
      .sqlite =
          "UPDATE trace_spans SET status = 'failed', error = $1, "
          "completed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE status = 'pending' AND trace_id IN "
          "(SELECT id FROM endpoint_traces WHERE status = 'pending' AND " WEXO_OF_NO_RUNNING_SERVER ")",
      .postgres =
          "UPDATE trace_spans SET status = 'failed', error = $1, completed_at = NOW() "
          "WHERE status = 'pending' AND trace_id IN (SELECT id FROM endpoint_traces WHERE status = 'pending' AND " WEXO_OF_NO_RUNNING_SERVER
          ")"};
  static constexpr sql::Statement traces{
      .sqlite =
          "UPDATE endpoint_traces SET status = 'failed', error = $1, "
          "completed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE status = 'pending' AND " WEXO_OF_NO_RUNNING_SERVER,
      .postgres =
          "UPDATE endpoint_traces SET status = 'failed', error = $1, completed_at = NOW() "
          "WHERE status = 'pending' AND " WEXO_OF_NO_RUNNING_SERVER};
  const std::string error(kServerStoppedTraceError);
  auto spans_failed = co_await execute(pool(), spans, error);
  if (!spans_failed) co_return unexpected(std::move(spans_failed).error());
  auto traces_failed = co_await execute(pool(), traces, error);
  if (!traces_failed) co_return unexpected(std::move(traces_failed).error());
  co_return Result<void, ApiError>();
}

// A trace the marking may change: still pending, or failed by a start-up that did not know its call
// was answered ($3: kServerStoppedTraceError).
#define WEXO_ANSWERED_UNSTORED_TRACE "request_id = $1 AND (status = 'pending' OR (status = 'failed' AND error = $3))"

Awaitable<Result<std::optional<Uuid>, ApiError>> Database::mark_answered_unstored_trace(const Uuid& request_id) const {
  static constexpr sql::Statement spans{
      .sqlite =
          "UPDATE trace_spans SET status = 'failed', error = $2, "
          "completed_at = COALESCE(completed_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
          "WHERE (status = 'pending' OR (status = 'failed' AND error = $3)) AND trace_id IN "
          "(SELECT id FROM endpoint_traces WHERE " WEXO_ANSWERED_UNSTORED_TRACE ")",
      .postgres =
          "UPDATE trace_spans SET status = 'failed', error = $2, completed_at = COALESCE(completed_at, NOW()) "
          "WHERE (status = 'pending' OR (status = 'failed' AND error = $3)) AND trace_id IN "
          "(SELECT id FROM endpoint_traces WHERE " WEXO_ANSWERED_UNSTORED_TRACE ")"};
  static constexpr sql::Statement trace{
      .sqlite =
          "UPDATE endpoint_traces SET status = 'failed', error = $2, "
          "completed_at = COALESCE(completed_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
          "WHERE " WEXO_ANSWERED_UNSTORED_TRACE " RETURNING id",
      .postgres =
          "UPDATE endpoint_traces SET status = 'failed', error = $2, completed_at = COALESCE(completed_at, NOW()) "
          "WHERE " WEXO_ANSWERED_UNSTORED_TRACE " RETURNING id"};
  const std::string answered(kAnsweredUnstoredTraceError);
  const std::string stopped(kServerStoppedTraceError);
  auto spans_marked = co_await execute(pool(), spans, request_id, answered, stopped);
  if (!spans_marked) co_return unexpected(std::move(spans_marked).error());
  co_return co_await fetch_optional<Uuid>(pool(), trace, request_id, answered, stopped);
}

Awaitable<Result<std::optional<Uuid>, ApiError>> Database::trace_id_of_request(const Uuid& request_id) const {
  static constexpr sql::Statement q = sql::Statement::both("SELECT id FROM endpoint_traces WHERE request_id = $1");
  co_return co_await fetch_optional<Uuid>(pool(), q, request_id);
}

Awaitable<Result<TraceScoreRow, ApiError>> Database::upsert_trace_score(
    const Uuid& trace_id, const std::optional<Uuid>& span_id, const std::string& name, const std::string& data_type,
    const std::string& source, const Json& value) const {
  static constexpr sql::Statement q{
      .sqlite =
          "INSERT INTO trace_scores (id, trace_id, span_id, name, data_type, value, source) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (trace_id, name, source) DO UPDATE SET "
          "span_id = excluded.span_id, data_type = excluded.data_type, value = excluded.value, "
          "created_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
          "RETURNING id, trace_id, span_id, name, data_type, value, source, created_at",
      .postgres =
          "INSERT INTO trace_scores (id, trace_id, span_id, name, data_type, value, source) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (trace_id, name, source) DO UPDATE SET "
          "span_id = EXCLUDED.span_id, data_type = EXCLUDED.data_type, value = EXCLUDED.value, "
          "created_at = NOW() RETURNING id, trace_id, span_id, name, data_type, value, source, created_at"};
  const Json stored_value = telemetry::redact_json_value(value, 0);
  auto stored = co_await fetch_optional<TraceScoreRow>(pool(), q, Uuid::new_v4(), trace_id, span_id, name, data_type,
                                                       stored_value, source);
  if (!stored) co_return unexpected(std::move(stored).error());
  // The statement always returns the row it wrote; none is a failure of the store, not a missing row.
  if (!*stored) co_return unexpected(ApiError::internal());
  co_return std::move(**stored);
}

}  // namespace wexo::server::db
