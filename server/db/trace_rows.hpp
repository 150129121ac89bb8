#pragma once
// Trace rows as the database returns them, and the filter of the trace listing.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "common/crypto/sha.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/sql/row_decoder.hpp"
#include "common/sql/sql_type.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::db {

// The error of traces and spans that an earlier run of the Server left unfinished.
inline constexpr std::string_view kServerStoppedTraceError = "the Server stopped before the invocation finished";
// The error of a trace whose call was answered, but whose completion was still waiting for room in
// the store when the Server stopped (Database::mark_answered_unstored_trace).
inline constexpr std::string_view kAnsweredUnstoredTraceError =
    "the answer was sent, but its completion could not be stored before the Server stopped";

// What Database::insert_endpoint_trace stores (besides the new id, status "pending" and now).
struct NewEndpointTrace {
  Uuid request_id;
  std::optional<Uuid> endpoint_id;
  std::optional<Uuid> project_id;
  std::optional<Uuid> gateway_session_id;
  std::optional<Uuid> profile_id;
  std::optional<Uuid> profile_version_id;
  std::string operation;
  std::optional<std::string> provider_key;
  std::optional<std::string> capability_kind;
  std::optional<std::string> selection_key;
  Json request;
};

// What Database::insert_runtime_endpoint_trace stores: the trace of an invocation that a gateway's
// embedded runtime ran, with the ids and times its records decide.
struct NewRuntimeEndpointTrace {
  Uuid id;
  Uuid request_id;
  std::optional<Uuid> project_id;
  std::optional<Uuid> gateway_session_id;
  std::string operation;
  std::optional<std::string> provider_key;
  std::optional<std::string> capability_kind;
  std::string status = "pending";
  std::optional<std::int64_t> latency_ms;
  Json request;
  Timestamp created_at;
  std::optional<Timestamp> completed_at;
};

// What Database::insert_trace_span stores (besides status "pending" and now).
struct NewTraceSpan {
  Uuid id;
  Uuid trace_id;
  std::optional<Uuid> parent_span_id;  // none: a root span
  std::string name;
  std::string kind;
  std::string observation_type;
  std::optional<std::string> provider_key;
  std::optional<std::string> capability_kind;
  std::optional<std::string> model;
  std::optional<Json> model_parameters;
  std::optional<Json> input_summary;
  Json attributes = Json::object();
};

// How Database::finish_endpoint_trace closes an invocation: its root span (whose id is the trace's
// request id) and then its trace.
struct EndpointTraceOutcome {
  Uuid request_id;
  // Set on the span only when given; with neither, that write is left out.
  std::optional<std::int64_t> completion_start_ms;
  std::optional<Json> usage;
  std::string span_status;
  std::int64_t duration_ms = 0;
  std::optional<Json> output_summary;
  std::optional<std::string> span_error;
  std::string trace_status;
  std::int64_t latency_ms = 0;
  const Json* response = nullptr;  // none when null; not owned
  // `response` as json::write_json writes it, when the caller has that text (not owned): stored as
  // it is when redaction leaves the response unchanged, instead of writing the document again.
  const std::string* response_text = nullptr;
  std::optional<std::string> trace_error;
  // The trace is written only when the span's outcome was.
  bool trace_after_span = false;
};

// What each write of Database::finish_endpoint_trace did.
struct EndpointTraceWrites {
  Result<void, ApiError> span_completion;  // success when there was nothing to set
  Result<void, ApiError> span;
  std::optional<Result<void, ApiError>> trace;  // none when it was not written
};

// The trace of a request and its root span (its first parentless span by created_at, then id), as
// Database::find_trace_root_span gives them to the writers of observations.
struct TraceRootSpanRow {
  Uuid trace_id;
  std::optional<Uuid> parent_span_id;          // the root span's id; none without a parentless span
  std::optional<std::string> provider_key;     // the root span's, else the trace's
  std::optional<std::string> capability_kind;  // the root span's, else the trace's
  std::optional<std::string> model;            // the root span's
};

// What an observation upload needs before it writes, read in one statement
// (Database::find_trace_observation_target): the gateway of the presented credential, the gateway
// whose session served the request's trace, and the trace and its root span.
struct TraceObservationTarget {
  std::string gateway_id;
  std::optional<std::string> serving_gateway_id;  // none without trace or recorded session
  std::optional<TraceRootSpanRow> root;           // none without trace
};

// One observation (a span below the root span) as Database::insert_trace_observation writes it.
struct TraceObservation {
  Uuid id;
  Uuid trace_id;
  std::optional<Uuid> parent_span_id;
  std::string name;
  std::string kind;
  std::string observation_type;
  std::string status;  // "pending" leaves completed_at NULL; any other status sets it to now
  std::optional<std::string> provider_key;
  std::optional<std::string> capability_kind;
  std::optional<std::string> model;
  std::optional<std::int64_t> duration_ms;
  Json attributes = Json::object();
  std::optional<std::string> error;
  // The attributes as stored (telemetry::stored_json_text), when made before the write: bound
  // instead of `attributes`.
  std::optional<std::string> stored_attributes;
};

// The other writes of a gateway's telemetry on a request's trace, as the single-row methods below
// make them (Database::update_trace_provider, update_root_span_usage, update_root_trace_summaries).
struct TraceProviderChange {
  std::string provider_key;
  std::string capability_kind;
  std::optional<std::string> model;
};
struct RootSpanUsageChange {
  std::optional<std::int64_t> completion_start_ms;
  std::optional<std::int64_t> input_tokens;
  std::optional<std::int64_t> output_tokens;
};
// RootTraceSummariesChange's documents as stored (telemetry::stored_json_text; none for a summary
// that is absent), made before the write.
struct StoredTraceSummaries {
  std::optional<std::string> input_summary;
  std::optional<std::string> output_summary;
  std::string io_flags;
};
struct RootTraceSummariesChange {
  std::optional<Json> input_summary;
  std::optional<Json> output_summary;
  Json io_flags = Json::object();
  std::optional<StoredTraceSummaries> stored;  // when set, bound instead of the three above
};
// The last use of a gateway credential, recorded with the writes it came with (as
// Database::touch_gateway_credential records it) on the authorization of `gateway_id`, the
// gateway found holding it; no row changes when that authorization no longer holds it.
struct GatewayCredentialUse {
  crypto::Sha256Digest digest;
  std::string gateway_id;
};
// One write of Database::write_trace_telemetry.
struct TraceTelemetryWrite {
  std::variant<TraceProviderChange, RootSpanUsageChange, TraceObservation, RootTraceSummariesChange,
               GatewayCredentialUse>
      change;
};

// The message of an observation id reused for another trace, parent, name, kind or type.
inline constexpr std::string_view kObservationIdConflict =
    "trace observation ID conflicts with an existing observation";

// The page cursor: the created_at and id of the last trace of the previous page.
struct TraceCursor {
  Timestamp created_at;
  Uuid id;
};

// Conditions of Database::list_endpoint_traces; absent members add none.
struct EndpointTraceFilter {
  std::optional<Uuid> endpoint_id;
  std::optional<Uuid> project_id;  // used only without endpoint_id
  std::optional<Uuid> request_id;
  std::optional<Uuid> trace_id;
  std::optional<std::vector<Uuid>> profile_ids;  // an empty list matches nothing
  std::optional<Timestamp> from;                 // created_at >= from
  std::optional<Timestamp> to;                   // created_at < to
  std::optional<TraceCursor> before;             // strictly older than the cursor
  std::int64_t limit = 100;
  // The stored request and response bytes a page carries: the traces after the one that reaches it
  // come without their bodies, marked past_byte_budget.
  std::int64_t body_bytes = std::int64_t{2} << 20;
};

// One listed trace with its session, profile, first-root-span figures and application verdict.
struct EndpointTraceListRow {
  Uuid id;
  Uuid request_id;
  std::optional<Uuid> endpoint_id;
  std::optional<Uuid> project_id;
  std::optional<Uuid> gateway_session_id;
  std::optional<std::string> gateway_id;
  std::optional<std::string> gateway_name;
  std::optional<Json> gateway_metadata;
  std::optional<Uuid> profile_id;
  std::optional<Uuid> profile_version_id;
  std::optional<std::string> profile_slug;
  std::optional<std::string> profile_name;
  std::optional<std::int32_t> profile_version_number;
  std::string operation;
  std::optional<std::string> provider_key;
  std::optional<std::string> capability_kind;
  std::optional<std::string> selection_key;
  std::string status;
  std::optional<std::int64_t> latency_ms;
  std::optional<std::string> model;
  std::optional<std::int64_t> completion_start_ms;
  std::optional<Json> usage;
  std::optional<std::int64_t> decode_ms;
  std::optional<std::string> app_outcome;  // "pass", "fail", "unknown", "notApplicable" or none
  Json request;
  std::optional<Json> response;
  std::optional<std::string> error;
  Timestamp created_at;
  std::optional<Timestamp> completed_at;
  // Listed after the page's byte budget was reached: request null, response none; it belongs to a
  // later page.
  bool past_byte_budget = false;
};

// One row of trace_spans.
struct TraceSpanRow {
  Uuid id;
  Uuid trace_id;
  std::optional<Uuid> parent_span_id;
  std::string name;
  std::string kind;
  std::string observation_type;
  std::string status;
  std::optional<std::string> provider_key;
  std::optional<std::string> capability_kind;
  std::optional<std::string> model;
  std::optional<Json> model_parameters;
  std::optional<std::int64_t> completion_start_ms;
  std::optional<Json> usage;
  std::optional<std::int64_t> duration_ms;
  std::optional<Json> input_summary;
  std::optional<Json> output_summary;
  Json attributes;
  std::optional<std::string> error;
  Timestamp created_at;
  std::optional<Timestamp> completed_at;
};

// One row of trace_scores.
struct TraceScoreRow {
  Uuid id;
  Uuid trace_id;
  std::optional<Uuid> span_id;
  std::string name;
  std::string data_type;
  Json value;
  std::string source;
  Timestamp created_at;
};

// What application feedback needs of the trace of one request.
struct FeedbackTraceRow {
  Uuid id;
  Uuid project_id;
  std::optional<Uuid> profile_id;
  std::optional<Uuid> root_span_id;  // the first parentless span by created_at, then id
  std::optional<Uuid> gateway_session_id;
  std::optional<std::string> capability_kind;
  Timestamp created_at;
};

// The App and the profile an endpoint trace belongs to.
struct TraceOwner {
  std::optional<Uuid> project_id;
  std::optional<Uuid> profile_id;
};

}  // namespace wexo::server::db

template <>
struct wexo::sql::RowTraits<wexo::server::db::EndpointTraceListRow> {
  using R = wexo::server::db::EndpointTraceListRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("request_id", &R::request_id),
                                             column("endpoint_id", &R::endpoint_id),
                                             column("project_id", &R::project_id),
                                             column("gateway_session_id", &R::gateway_session_id),
                                             column("gateway_id", &R::gateway_id),
                                             column("gateway_name", &R::gateway_name),
                                             column("gateway_metadata", &R::gateway_metadata),
                                             column("profile_id", &R::profile_id),
                                             column("profile_version_id", &R::profile_version_id),
                                             column("profile_slug", &R::profile_slug),
                                             column("profile_name", &R::profile_name),
                                             column("profile_version_number", &R::profile_version_number),
                                             column("operation", &R::operation),
                                             column("provider_key", &R::provider_key),
                                             column("capability_kind", &R::capability_kind),
                                             column("selection_key", &R::selection_key),
                                             column("status", &R::status),
                                             column("latency_ms", &R::latency_ms),
                                             column("model", &R::model),
                                             column("completion_start_ms", &R::completion_start_ms),
                                             column("usage", &R::usage),
                                             column("decode_ms", &R::decode_ms),
                                             column("app_outcome", &R::app_outcome),
                                             column("request", &R::request),
                                             column("response", &R::response),
                                             column("error", &R::error),
                                             column("created_at", &R::created_at),
                                             column("completed_at", &R::completed_at),
                                             column("past_byte_budget", &R::past_byte_budget)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::TraceSpanRow> {
  using R = wexo::server::db::TraceSpanRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("trace_id", &R::trace_id),
                                             column("parent_span_id", &R::parent_span_id),
                                             column("name", &R::name),
                                             column("kind", &R::kind),
                                             column("observation_type", &R::observation_type),
                                             column("status", &R::status),
                                             column("provider_key", &R::provider_key),
                                             column("capability_kind", &R::capability_kind),
                                             column("model", &R::model),
                                             column("model_parameters", &R::model_parameters),
                                             column("completion_start_ms", &R::completion_start_ms),
                                             column("usage", &R::usage),
                                             column("duration_ms", &R::duration_ms),
                                             column("input_summary", &R::input_summary),
                                             column("output_summary", &R::output_summary),
                                             column("attributes", &R::attributes),
                                             column("error", &R::error),
                                             column("created_at", &R::created_at),
                                             column("completed_at", &R::completed_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::TraceScoreRow> {
  using R = wexo::server::db::TraceScoreRow;
  static constexpr auto columns =
      std::tuple{column("id", &R::id),         column("trace_id", &R::trace_id),    column("span_id", &R::span_id),
                 column("name", &R::name),     column("data_type", &R::data_type),  column("value", &R::value),
                 column("source", &R::source), column("created_at", &R::created_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::TraceRootSpanRow> {
  using R = wexo::server::db::TraceRootSpanRow;
  static constexpr auto columns =
      std::tuple{column("trace_id", &R::trace_id), column("parent_span_id", &R::parent_span_id),
                 column("provider_key", &R::provider_key), column("capability_kind", &R::capability_kind),
                 column("model", &R::model)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::TraceOwner> {
  using R = wexo::server::db::TraceOwner;
  static constexpr auto columns =
      std::tuple{column("project_id", &R::project_id), column("profile_id", &R::profile_id)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::FeedbackTraceRow> {
  using R = wexo::server::db::FeedbackTraceRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("project_id", &R::project_id),
                                             column("profile_id", &R::profile_id),
                                             column("root_span_id", &R::root_span_id),
                                             column("gateway_session_id", &R::gateway_session_id),
                                             column("capability_kind", &R::capability_kind),
                                             column("created_at", &R::created_at)};
};
