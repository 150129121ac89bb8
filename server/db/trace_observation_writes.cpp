// Database methods behind gateway telemetry and trace observation uploads: the root span of a
// request, observation upserts, and the provider, usage and summary updates of the root span.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json/writer.hpp"
#include "common/sql/sqlite_pool.hpp"
#include "server/db/bound_time.hpp"
#include "server/db/database.hpp"
#include "server/db/gateway_credential_sql.hpp"
#include "server/db/query.hpp"
#include "server/db/trace_rows.hpp"
#include "server/telemetry/trace_redaction.hpp"

namespace wexo::server::db {

// The id of the root span of the trace of request $1.
#define WEXO_ROOT_SPAN_OF_REQUEST                                                                          \
  "(SELECT root.id FROM trace_spans root JOIN endpoint_traces owner ON owner.id = root.trace_id "          \
  "WHERE owner.request_id = $1 AND root.parent_span_id IS NULL ORDER BY root.created_at ASC, root.id ASC " \
  "LIMIT 1)"

Awaitable<Result<std::optional<TraceRootSpanRow>, ApiError>> Database::find_trace_root_span(
    const Uuid& request_id) const {
  static constexpr sql::Statement q{
      .sqlite =
          "SELECT trace.id AS trace_id, span.id AS parent_span_id, "
          "COALESCE(span.provider_key, trace.provider_key) AS provider_key, "
          "COALESCE(span.capability_kind, trace.capability_kind) AS capability_kind, span.model AS model "
          "FROM endpoint_traces trace LEFT JOIN trace_spans span ON span.id = "
          "(SELECT root.id FROM trace_spans root WHERE root.trace_id = trace.id AND root.parent_span_id IS NULL "
          "ORDER BY root.created_at ASC, root.id ASC LIMIT 1) WHERE trace.request_id = $1",
      .postgres =
          "SELECT trace.id AS trace_id, span.id AS parent_span_id, "
          "COALESCE(span.provider_key, trace.provider_key) AS provider_key, "
          "COALESCE(span.capability_kind, trace.capability_kind) AS capability_kind, span.model AS model "
          "FROM endpoint_traces trace LEFT JOIN LATERAL (SELECT root.id, root.provider_key, "
          "root.capability_kind, root.model FROM trace_spans root WHERE root.trace_id = trace.id "
          "AND root.parent_span_id IS NULL ORDER BY root.created_at ASC, root.id ASC LIMIT 1) span ON TRUE "
          "WHERE trace.request_id = $1"};
  co_return co_await fetch_optional<TraceRootSpanRow>(pool(), q, request_id);
}

namespace {

// TraceObservationTarget as one row: the trace's columns are NULL without trace.
struct TargetRow {
  std::string gateway_id;
  std::optional<std::string> serving_gateway_id;
  std::optional<Uuid> trace_id;
  std::optional<Uuid> parent_span_id;
  std::optional<std::string> provider_key;
  std::optional<std::string> capability_kind;
  std::optional<std::string> model;
  std::optional<std::string> trace_provider_key;  // the trace's own
  std::optional<std::string> trace_capability_kind;
};

}  // namespace
}  // namespace wexo::server::db

template <>
struct wexo::sql::RowTraits<wexo::server::db::TargetRow> {
  using R = wexo::server::db::TargetRow;
  static constexpr auto columns = std::tuple{column("gateway_id", &R::gateway_id),
                                             column("serving_gateway_id", &R::serving_gateway_id),
                                             column("trace_id", &R::trace_id),
                                             column("parent_span_id", &R::parent_span_id),
                                             column("provider_key", &R::provider_key),
                                             column("capability_kind", &R::capability_kind),
                                             column("model", &R::model),
                                             column("trace_provider_key", &R::trace_provider_key),
                                             column("trace_capability_kind", &R::trace_capability_kind)};
};

namespace wexo::server::db {

namespace {

// The read of an observation upload: the credential's gateway, the gateway that served the trace of
// request $2, the trace's root span and the provider fields the trace's row holds.
#define WEXO_TARGET_FROM(NOW)                                                                              \
  "SELECT auth.gateway_id AS gateway_id, session.gateway_id AS serving_gateway_id, trace.id AS trace_id, " \
  "span.id AS parent_span_id, COALESCE(span.provider_key, trace.provider_key) AS provider_key, "           \
  "COALESCE(span.capability_kind, trace.capability_kind) AS capability_kind, span.model AS model, "        \
  "trace.provider_key AS trace_provider_key, trace.capability_kind AS trace_capability_kind "              \
  "FROM agent_gateway_authorizations auth LEFT JOIN endpoint_traces trace ON trace.request_id = $2 "       \
  "LEFT JOIN agent_gateway_sessions session ON session.session_id = trace.gateway_session_id "
#define WEXO_TARGET_WHERE(NOW) " WHERE " WEXO_GATEWAY_CREDENTIAL_HOLDS("auth.", "$1", NOW) " LIMIT 1"
constexpr sql::Statement kObservationTarget{
    // The root span is the first parentless span by creation time and then id, found as two minimums
    // on the trace's spans: the same span as ORDER BY created_at, id LIMIT 1, which had SQLite build
    // a temporary B-tree for the id on every upload, on the writer's connection. The time the
    // expiries are compared with is bound when the read runs ($3, SqliteBatchPlan::binds_time_now).
    .sqlite = WEXO_TARGET_FROM("$3")
    "LEFT JOIN trace_spans span ON span.id = (SELECT MIN(root.id) FROM trace_spans root "
    "WHERE root.trace_id = trace.id AND root.parent_span_id IS NULL AND root.created_at = "
    "(SELECT MIN(first.created_at) FROM trace_spans first WHERE first.trace_id = trace.id "
    "AND first.parent_span_id IS NULL))"
    WEXO_TARGET_WHERE("$3"),
    .postgres = WEXO_TARGET_FROM("NOW()")
    "LEFT JOIN LATERAL (SELECT root.id, root.provider_key, root.capability_kind, root.model FROM trace_spans root "
    "WHERE root.trace_id = trace.id AND root.parent_span_id IS NULL ORDER BY root.created_at ASC, root.id ASC "
    "LIMIT 1) span ON TRUE" WEXO_TARGET_WHERE("NOW()")};
#undef WEXO_TARGET_FROM
#undef WEXO_TARGET_WHERE

std::optional<TraceObservationTarget> target_of(std::optional<TargetRow> row) {
  if (!row) return std::nullopt;
  TraceObservationTarget target{std::move(row->gateway_id), std::move(row->serving_gateway_id), std::nullopt};
  if (row->trace_id) {
    target.root = TraceRootSpanRow{*row->trace_id, row->parent_span_id, std::move(row->provider_key),
                                   std::move(row->capability_kind), std::move(row->model)};
  }
  return target;
}

// The update runs only when the stored row is the same observation; otherwise no row changes. On
// SQLite the time a new row is created and completed at is bound ($14, see with_sqlite_time)
// rather than formatted by strftime, in the column's default and again for completed_at, for each
// observation; the update leaves created_at as it was.
constexpr sql::Statement kUpsertObservation{
    .sqlite =
        "INSERT INTO trace_spans (id, trace_id, parent_span_id, name, kind, observation_type, status, "
        "provider_key, capability_kind, model, duration_ms, attributes, error, completed_at, created_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, "
        "CASE WHEN $7 = 'pending' THEN NULL ELSE $14 END, $14) "
        "ON CONFLICT (id) DO UPDATE SET status = excluded.status, provider_key = excluded.provider_key, "
        "capability_kind = excluded.capability_kind, model = excluded.model, "
        "duration_ms = excluded.duration_ms, attributes = excluded.attributes, error = excluded.error, "
        "completed_at = excluded.completed_at WHERE trace_spans.trace_id = excluded.trace_id "
        "AND trace_spans.parent_span_id IS excluded.parent_span_id AND trace_spans.name = excluded.name "
        "AND trace_spans.kind = excluded.kind AND trace_spans.observation_type = excluded.observation_type",
    .postgres =
        "INSERT INTO trace_spans (id, trace_id, parent_span_id, name, kind, observation_type, status, "
        "provider_key, capability_kind, model, duration_ms, attributes, error, completed_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, "
        "CASE WHEN $7 = 'pending' THEN NULL ELSE NOW() END) "
        "ON CONFLICT (id) DO UPDATE SET status = EXCLUDED.status, provider_key = EXCLUDED.provider_key, "
        "capability_kind = EXCLUDED.capability_kind, model = EXCLUDED.model, "
        "duration_ms = EXCLUDED.duration_ms, attributes = EXCLUDED.attributes, error = EXCLUDED.error, "
        "completed_at = EXCLUDED.completed_at WHERE trace_spans.trace_id = EXCLUDED.trace_id "
        "AND trace_spans.parent_span_id IS NOT DISTINCT FROM EXCLUDED.parent_span_id "
        "AND trace_spans.name = EXCLUDED.name AND trace_spans.kind = EXCLUDED.kind "
        "AND trace_spans.observation_type = EXCLUDED.observation_type"};
// The last use of credential $1, on the row of gateway $2 that the upload's read found holding it:
// a primary key lookup, where the credential alone is an OR of two unique indexes that SQLite
// walks through a temporary table before it updates. On SQLite the time it stores and compares the
// expiries with is bound ($3, see with_sqlite_time).
#define WEXO_CREDENTIAL_USE(NOW)                                \
  "UPDATE agent_gateway_authorizations SET last_used_at = " NOW \
  " WHERE gateway_id = $2 AND " WEXO_GATEWAY_CREDENTIAL_HOLDS("", "$1", NOW)
constexpr sql::Statement kCredentialUse{WEXO_CREDENTIAL_USE("$3"), WEXO_CREDENTIAL_USE("NOW()")};
#undef WEXO_CREDENTIAL_USE
#define WEXO_TRACE_PROVIDER(WHERE, DIFFERS)                                                                       \
  "UPDATE endpoint_traces SET provider_key = $2, capability_kind = $3 WHERE " WHERE " AND (provider_key " DIFFERS \
  " $2 OR capability_kind " DIFFERS " $3)"
#define WEXO_ROOT_PROVIDER(ROOT, DIFFERS)                                                                    \
  "UPDATE trace_spans SET provider_key = $2, capability_kind = $3, model = COALESCE($4, model) "             \
  "WHERE id = " ROOT " AND (provider_key " DIFFERS " $2 OR capability_kind " DIFFERS " $3 OR model " DIFFERS \
  " COALESCE($4, model))"
#define WEXO_ROOT_USAGE_SQLITE(ROOT)                                                              \
  "UPDATE trace_spans SET completion_start_ms = COALESCE($2, completion_start_ms), usage = CASE " \
  "WHEN $3 IS NULL AND $4 IS NULL THEN usage "                                                    \
  "WHEN $4 IS NULL THEN json_set(COALESCE(usage, '{}'), '$.inputTokens', $3) "                    \
  "WHEN $3 IS NULL THEN json_set(COALESCE(usage, '{}'), '$.outputTokens', $4) "                   \
  "ELSE json_set(COALESCE(usage, '{}'), '$.inputTokens', $3, '$.outputTokens', $4) END WHERE id = " ROOT
#define WEXO_ROOT_USAGE_POSTGRES(ROOT)                                               \
  "UPDATE trace_spans SET completion_start_ms = COALESCE($2, completion_start_ms), " \
  "usage = COALESCE(usage, '{}'::jsonb) || jsonb_strip_nulls(jsonb_build_object("    \
  "'inputTokens', $3::bigint, 'outputTokens', $4::bigint)) WHERE id = " ROOT
#define WEXO_ROOT_SUMMARIES_SQLITE(ROOT)                                 \
  "UPDATE trace_spans SET input_summary = COALESCE($2, input_summary), " \
  "output_summary = COALESCE($3, output_summary), "                      \
  "attributes = json_patch(COALESCE(attributes, '{}'), $4) WHERE id = " ROOT
#define WEXO_ROOT_SUMMARIES_POSTGRES(ROOT)                                                         \
  "UPDATE trace_spans SET input_summary = COALESCE($2, input_summary), "                           \
  "output_summary = COALESCE($3, output_summary), "                                                \
  "attributes = jsonb_set(COALESCE(attributes, '{}'::jsonb), '{_wexoTraceIo}', "                   \
  "CASE WHEN jsonb_typeof(attributes->'_wexoTraceIo') = 'object' THEN attributes->'_wexoTraceIo' " \
  "ELSE '{}'::jsonb END || $4::jsonb) WHERE id = " ROOT
#define WEXO_SQLITE_DIFFERS "IS NOT"
#define WEXO_POSTGRES_DIFFERS "IS DISTINCT FROM"

// The single-row methods find the trace by its request id ($1) and the root span by the request
// too. A row that holds the provider values already is left as it is: the relayed road opens its
// trace with the provider the upload names again, and rewriting the row cost a page (a new row
// version on PostgreSQL) for nothing.
constexpr sql::Statement kTraceProvider{.sqlite = WEXO_TRACE_PROVIDER("request_id = $1", WEXO_SQLITE_DIFFERS),
                                        .postgres = WEXO_TRACE_PROVIDER("request_id = $1", WEXO_POSTGRES_DIFFERS)};
constexpr sql::Statement kRootProvider{.sqlite = WEXO_ROOT_PROVIDER(WEXO_ROOT_SPAN_OF_REQUEST, WEXO_SQLITE_DIFFERS),
                                       .postgres =
                                           WEXO_ROOT_PROVIDER(WEXO_ROOT_SPAN_OF_REQUEST, WEXO_POSTGRES_DIFFERS)};
constexpr sql::Statement kRootUsage{.sqlite = WEXO_ROOT_USAGE_SQLITE(WEXO_ROOT_SPAN_OF_REQUEST),
                                    .postgres = WEXO_ROOT_USAGE_POSTGRES(WEXO_ROOT_SPAN_OF_REQUEST)};
// A summary that is present binds as JSON text (JSON null included), an absent one as NULL. The
// flags ($4) bind on PostgreSQL as they are, on SQLite as the patch of the attributes (see
// sqlite_trace_io_patch).
constexpr sql::Statement kRootSummaries{.sqlite = WEXO_ROOT_SUMMARIES_SQLITE(WEXO_ROOT_SPAN_OF_REQUEST),
                                        .postgres = WEXO_ROOT_SUMMARIES_POSTGRES(WEXO_ROOT_SPAN_OF_REQUEST)};
// The writes of one upload find both rows by the ids its read gave: the trace's ($1) and the root
// span's ($1; NULL without root span, which then changes no row), each a primary key lookup instead
// of the request's trace and a walk over the trace's spans per statement.
constexpr sql::Statement kTraceProviderById{.sqlite = WEXO_TRACE_PROVIDER("id = $1", WEXO_SQLITE_DIFFERS),
                                            .postgres = WEXO_TRACE_PROVIDER("id = $1", WEXO_POSTGRES_DIFFERS)};
constexpr sql::Statement kRootProviderById{.sqlite = WEXO_ROOT_PROVIDER("$1", WEXO_SQLITE_DIFFERS),
                                           .postgres = WEXO_ROOT_PROVIDER("$1", WEXO_POSTGRES_DIFFERS)};
constexpr sql::Statement kRootUsageById{.sqlite = WEXO_ROOT_USAGE_SQLITE("$1"),
                                        .postgres = WEXO_ROOT_USAGE_POSTGRES("$1")};
constexpr sql::Statement kRootSummariesById{.sqlite = WEXO_ROOT_SUMMARIES_SQLITE("$1"),
                                            .postgres = WEXO_ROOT_SUMMARIES_POSTGRES("$1")};
#undef WEXO_TRACE_PROVIDER
#undef WEXO_ROOT_PROVIDER
#undef WEXO_ROOT_USAGE_SQLITE
#undef WEXO_ROOT_USAGE_POSTGRES
#undef WEXO_ROOT_SUMMARIES_SQLITE
#undef WEXO_ROOT_SUMMARIES_POSTGRES
#undef WEXO_SQLITE_DIFFERS
#undef WEXO_POSTGRES_DIFFERS

// A document bound as it is stored, redacted: without a copy when redaction leaves it as it is.
sql::Param redacted_param(const Json& value) { return sql::Param::json_text(telemetry::stored_json_text(value)); }
sql::Param redacted_summary(const std::optional<Json>& value) {
  if (!value) return sql::to_param(std::optional<Json>());
  return redacted_param(*value);
}
// A document's text as stored, made before the write: bound as redacted_param binds the document.
sql::Param stored_param(const std::optional<std::string>& text) {
  if (!text) return sql::to_param(std::optional<Json>());
  return sql::Param::json_text(*text);
}

// The patch of the root span's attributes that the SQLite statement merges: {"_wexoTraceIo": flags}
// as text, which json_object('_wexoTraceIo', json(flags)) made of the compact flags before (the
// same text, without the flags parsed and written again on the writer before the patch is parsed).
sql::Param sqlite_trace_io_patch(std::string_view flags) {
  constexpr std::string_view lead = R"({"_wexoTraceIo":)";
  std::string patch;
  patch.reserve(lead.size() + flags.size() + 1);
  patch += lead;
  patch += flags;
  patch += '}';
  return sql::Param::json_text(std::move(patch));
}
// The flags object `flags` bound as the statement takes it: the patch on SQLite, the object on PostgreSQL.
sql::Param trace_io_flags_param(const Json& flags, bool sqlite) {
  return sqlite ? sqlite_trace_io_patch(json::write_json(flags)) : sql::to_param(flags);
}

// One statement of a telemetry write and its values (attributes, errors and summaries redacted).
struct BoundWrite {
  const sql::Statement* statement;
  sql::Params params;
  bool observation = false;  // an upsert that changes no row when its id conflicts
};

// The bound values `args` with, on SQLite (`sqlite_time` not null), the time the statement stores
// as their last value, in a vector made to size once.
template <typename... A>
sql::Params with_sqlite_time(const std::string* sqlite_time, const A&... args) {
  sql::Params params = params_with_room(1, args...);
  if (sqlite_time != nullptr) params.push_back(sql::Param::text(*sqlite_time));
  return params;
}

sql::Params observation_params(const TraceObservation& o, const std::string* sqlite_time) {
  sql::Param attributes =
      o.stored_attributes ? sql::Param::json_text(*o.stored_attributes) : redacted_param(o.attributes);
  std::optional<std::string> error;
  if (o.error) error = telemetry::redact_trace_error(*o.error);
  return with_sqlite_time(sqlite_time, o.id, o.trace_id, o.parent_span_id, o.name, o.kind, o.observation_type, o.status,
                          o.provider_key, o.capability_kind, o.model, o.duration_ms, attributes, error);
}

// The provider fields a trace's row holds, as a read in the writes' own transaction found them and
// the writes bound before change them.
struct TraceProviderHeld {
  std::optional<std::string> provider_key;
  std::optional<std::string> capability_kind;
};

// The statements of one write, in order, appended to `out`; `sqlite_time` is the time they store on
// SQLite (null on PostgreSQL). With `held` known, a provider change that the trace's row holds
// already leaves out the trace's statement, which would change no row.
void bind_write(const TraceRootSpanRow& root, const TraceTelemetryWrite& write, std::vector<BoundWrite>& out,
                const std::string* sqlite_time, TraceProviderHeld* held) {
  const std::optional<Uuid>& root_span = root.parent_span_id;
  if (const auto* p = std::get_if<TraceProviderChange>(&write.change)) {
    if (held == nullptr || held->provider_key != p->provider_key || held->capability_kind != p->capability_kind) {
      out.push_back({&kTraceProviderById, sql::make_params(root.trace_id, p->provider_key, p->capability_kind)});
      if (held != nullptr) *held = {p->provider_key, p->capability_kind};
    }
    out.push_back({&kRootProviderById, sql::make_params(root_span, p->provider_key, p->capability_kind, p->model)});
  } else if (const auto* u = std::get_if<RootSpanUsageChange>(&write.change)) {
    // On SQLite a change that gives none of its values keeps every column as it is (usage too, by
    // the statement's first case): it is not run, which spares the writer the row's rewrite and the
    // check of its usage document. On PostgreSQL it stores {} for a missing usage, so it runs.
    if (sqlite_time != nullptr && !u->completion_start_ms && !u->input_tokens && !u->output_tokens) return;
    out.push_back(
        {&kRootUsageById, sql::make_params(root_span, u->completion_start_ms, u->input_tokens, u->output_tokens)});
  } else if (const auto* o = std::get_if<TraceObservation>(&write.change)) {
    out.push_back({&kUpsertObservation, observation_params(*o, sqlite_time), true});
  } else if (const auto* used = std::get_if<GatewayCredentialUse>(&write.change)) {
    out.push_back({&kCredentialUse, with_sqlite_time(sqlite_time, used->digest, used->gateway_id)});
  } else {
    const auto& summaries = std::get<RootTraceSummariesChange>(write.change);
    if (const StoredTraceSummaries* stored = summaries.stored ? &*summaries.stored : nullptr) {
      out.push_back(
          {&kRootSummariesById,
           sql::make_params(root_span, stored_param(stored->input_summary), stored_param(stored->output_summary),
                            sqlite_time != nullptr ? sqlite_trace_io_patch(stored->io_flags)
                                                   : sql::Param::json_text(stored->io_flags))});
      return;
    }
    out.push_back(
        {&kRootSummariesById, sql::make_params(root_span, redacted_summary(summaries.input_summary),
                                               redacted_summary(summaries.output_summary),
                                               trace_io_flags_param(summaries.io_flags, sqlite_time != nullptr))});
  }
}

std::vector<BoundWrite> bind_writes(const TraceRootSpanRow& root, const std::vector<TraceTelemetryWrite>& writes,
                                    const std::string* sqlite_time, TraceProviderHeld* held = nullptr) {
  std::vector<BoundWrite> bound;
  for (const TraceTelemetryWrite& write : writes) bind_write(root, write, bound, sqlite_time, held);
  return bound;
}

ApiError observation_conflict() { return ApiError::invalid(std::string(kObservationIdConflict)); }

// Each statement's origin in a SQLite batch of bound writes: none for a guard.
using BatchSources = std::vector<const sql::Statement*>;

// The writes as one SQLite batch, each running only when the one before succeeded.
std::vector<sql::BatchStatement> sqlite_batch_of(std::vector<BoundWrite> writes, BatchSources& sources) {
  std::vector<sql::BatchStatement> batch;
  for (BoundWrite& write : writes) {
    // Trace rows and a credential's last use are no cached read's business: the batch leaves the
    // pool's write count alone, so the invocations' cached reads stay fresh across the uploads.
    batch.push_back({write.statement->text(sql::Dialect::sqlite), std::move(write.params), !batch.empty(), false});
    sources.push_back(write.statement);
    if (write.observation) {
      // Fails exactly when the upsert changed no row, so that a conflicting observation ends the
      // batch there.
      batch.push_back({{}, {}, true, false, true});
      sources.push_back(nullptr);
    }
  }
  return batch;
}

// The first failure among a batch's outcomes.
Result<void, ApiError> sqlite_batch_result(std::vector<sql::BatchOutcome> outcomes, const BatchSources& sources) {
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i]) break;
    if (*outcomes[i]) continue;
    // A guard fails only for the conflict; when the whole transaction failed, its error is every
    // statement's, the first one included.
    if (!sources[i]) return unexpected(observation_conflict());
    return unexpected(to_api_error(*sources[i], std::move(*outcomes[i]).error()));
  }
  return Result<void, ApiError>();
}

// The writes in one SQLite batch of the writer.
Awaitable<Result<void, ApiError>> write_sqlite_batch(sql::Pool& pool, std::vector<BoundWrite> writes) {
  BatchSources sources;
  auto writing = pool.write_batch(sqlite_batch_of(std::move(writes), sources));
  std::vector<sql::BatchOutcome> outcomes = co_await std::move(writing);
  co_return sqlite_batch_result(std::move(outcomes), sources);
}

// The writes `plan` makes of the target found, bound on its root span; `held` as bind_write takes it.
std::vector<BoundWrite> bind_planned(const std::optional<TraceObservationTarget>& target,
                                     const TraceObservationPlan& plan, const std::string* sqlite_time,
                                     TraceProviderHeld* held = nullptr) {
  const std::vector<TraceTelemetryWrite> writes = plan(target);
  if (target && target->root) return bind_writes(*target->root, writes, sqlite_time, held);
  return bind_writes(TraceRootSpanRow{}, writes, sqlite_time);  // then a credential's use at most
}

// An observation upload as one planned batch of the writer: the target read on the writer's
// connection, the plan's writes bound there and run in the same transaction.
Awaitable<Result<void, ApiError>> write_planned_sqlite_upload(sql::SqlitePool& pool, const crypto::Sha256Digest& digest,
                                                              const Uuid& request_id, TraceObservationPlan plan) {
  // What the plan leaves for this caller; shared, as the batch may run after the caller has gone.
  struct Planned {
    TraceObservationPlan plan;
    bool done = false;  // the last attempt planned its statements
    std::optional<sql::SqlError> read_error;
    BatchSources sources;
  };
  auto planned = std::make_shared<Planned>();
  planned->plan = std::move(plan);
  sql::SqliteBatchPlan batch{
      kObservationTarget.sqlite, sql::make_params(digest, request_id),
      [planned](Result<sql::ResultSet, sql::SqlError> found) -> std::vector<sql::BatchStatement> {
        planned->done = false;
        planned->read_error.reset();
        planned->sources.clear();
        auto row = found ? sql::decode_first_row<TargetRow>(*found)
                         : Result<std::optional<TargetRow>, sql::SqlError>(unexpected(std::move(found).error()));
        if (!row) {
          planned->read_error = std::move(row).error();
          planned->done = true;
          return {};
        }
        // Read inside the upload's transaction, as strftime's 'now' in its statements would be.
        const std::string now = sqlite_time_now();
        // The writer's transaction holds the database from the read to the writes: the trace's row
        // holds what the read found until they change it.
        TraceProviderHeld held;
        if (*row) held = {(*row)->trace_provider_key, (*row)->trace_capability_kind};
        std::vector<sql::BatchStatement> statements =
            sqlite_batch_of(bind_planned(target_of(std::move(*row)), planned->plan, &now, &held), planned->sources);
        planned->done = true;
        return statements;
      },
      true};
  auto writing = pool.write_planned(std::move(batch));
  std::vector<sql::BatchOutcome> outcomes = co_await std::move(writing);
  if (!planned->done) {
    co_return unexpected(ApiError::database(sql::SqlError::make(sql::ErrorKind::usage, "the upload was not planned")));
  }
  if (planned->read_error) co_return unexpected(to_api_error(kObservationTarget, std::move(*planned->read_error)));
  co_return sqlite_batch_result(std::move(outcomes), planned->sources);
}

// The bound writes on a PostgreSQL transaction, stopping at a conflicting observation (`conflicted`).
Awaitable<Result<void, ApiError>> write_postgres_writes(sql::Transaction& tx, std::vector<BoundWrite>& bound,
                                                        bool& conflicted) {
  // As on SQLite: trace rows and a credential's last use are no cached read's business.
  tx.leave_write_count();
  for (BoundWrite& write : bound) {
    auto executing = tx.execute(write.statement->postgres, std::move(write.params));
    auto changed = co_await std::move(executing);
    if (!changed) co_return unexpected(to_api_error(*write.statement, std::move(changed).error()));
    if (write.observation && *changed == 0) {
      conflicted = true;
      break;
    }
  }
  co_return Result<void, ApiError>();
}

}  // namespace

Awaitable<Result<void, ApiError>> Database::insert_trace_observation(const TraceObservation& o) const {
  const std::string now = stored_time_now(dialect());
  auto writing = pool().execute(kUpsertObservation.text(dialect()),
                                observation_params(o, dialect() == sql::Dialect::sqlite ? &now : nullptr));
  auto written = co_await std::move(writing);
  if (!written) co_return unexpected(to_api_error(kUpsertObservation, std::move(written).error()));
  if (*written == 0) co_return unexpected(observation_conflict());
  co_return Result<void, ApiError>();
}

Awaitable<Result<void, ApiError>> Database::update_trace_provider(const Uuid& request_id,
                                                                  const std::string& provider_key,
                                                                  const std::string& capability_kind,
                                                                  const std::optional<std::string>& model) const {
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<void, ApiError>> {
    auto traced = co_await execute(tx, kTraceProvider, request_id, provider_key, capability_kind);
    if (!traced) co_return unexpected(std::move(traced).error());
    auto rooted = co_await execute(tx, kRootProvider, request_id, provider_key, capability_kind, model);
    if (!rooted) co_return unexpected(std::move(rooted).error());
    co_return Result<void, ApiError>();
  });
}

Awaitable<Result<void, ApiError>> Database::update_root_span_usage(
    const Uuid& request_id, const std::optional<std::int64_t>& completion_start_ms,
    const std::optional<std::int64_t>& input_tokens, const std::optional<std::int64_t>& output_tokens) const {
  auto updated = co_await execute(pool(), kRootUsage, request_id, completion_start_ms, input_tokens, output_tokens);
  if (!updated) co_return unexpected(std::move(updated).error());
  co_return Result<void, ApiError>();
}

Awaitable<Result<void, ApiError>> Database::update_root_trace_summaries(const Uuid& request_id,
                                                                        const std::optional<Json>& input_summary,
                                                                        const std::optional<Json>& output_summary,
                                                                        const Json& io_flags) const {
  sql::Param flags = trace_io_flags_param(io_flags, dialect() == sql::Dialect::sqlite);
  auto updated = co_await execute(pool(), kRootSummaries, request_id, redacted_summary(input_summary),
                                  redacted_summary(output_summary), flags);
  if (!updated) co_return unexpected(std::move(updated).error());
  co_return Result<void, ApiError>();
}

Awaitable<Result<void, ApiError>> Database::write_trace_telemetry(
    const TraceRootSpanRow& root, const std::vector<TraceTelemetryWrite>& writes) const {
  const std::string now = stored_time_now(dialect());
  std::vector<BoundWrite> bound = bind_writes(root, writes, dialect() == sql::Dialect::sqlite ? &now : nullptr);
  if (bound.empty()) co_return Result<void, ApiError>();
  if (dialect() == sql::Dialect::sqlite) {
    auto writing = write_sqlite_batch(pool(), std::move(bound));
    co_return co_await std::move(writing);
  }
  // PostgreSQL: one transaction, committed up to a conflicting observation.
  bool conflicted = false;
  auto writing = transaction([&](sql::Transaction& tx) -> Awaitable<Result<void, ApiError>> {
    co_return co_await write_postgres_writes(tx, bound, conflicted);
  });
  WEXO_CO_CHECK(co_await std::move(writing));
  if (conflicted) co_return unexpected(observation_conflict());
  co_return Result<void, ApiError>();
}

Awaitable<Result<void, ApiError>> Database::write_trace_observation_upload(const crypto::Sha256Digest& digest,
                                                                           const Uuid& request_id,
                                                                           TraceObservationPlan plan) const {
  if (dialect() == sql::Dialect::sqlite) {
    auto writing = write_planned_sqlite_upload(*std::get<std::shared_ptr<sql::SqlitePool>>(pools_), digest, request_id,
                                               std::move(plan));
    co_return co_await std::move(writing);
  }
  // PostgreSQL: the read and the writes in one transaction, committed up to a conflicting observation.
  bool conflicted = false;
  auto writing = transaction([&](sql::Transaction& tx) -> Awaitable<Result<void, ApiError>> {
    auto reading = fetch_optional<TargetRow>(tx, kObservationTarget, digest, request_id);
    WEXO_CO_TRY(std::optional<TargetRow> row, co_await std::move(reading));
    const std::optional<TraceObservationTarget> target = target_of(std::move(row));
    std::vector<BoundWrite> bound = bind_planned(target, plan, nullptr);
    co_return co_await write_postgres_writes(tx, bound, conflicted);
  });
  WEXO_CO_CHECK(co_await std::move(writing));
  if (conflicted) co_return unexpected(observation_conflict());
  co_return Result<void, ApiError>();
}

Awaitable<Result<std::optional<std::string>, ApiError>> Database::get_trace_serving_gateway(
    const Uuid& request_id) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT session.gateway_id FROM endpoint_traces trace JOIN agent_gateway_sessions session "
      "ON session.session_id = trace.gateway_session_id WHERE trace.request_id = $1 LIMIT 1");
  co_return co_await fetch_optional<std::string>(pool(), q, request_id);
}

#undef WEXO_ROOT_SPAN_OF_REQUEST

}  // namespace wexo::server::db
