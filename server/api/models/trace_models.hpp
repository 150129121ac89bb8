#pragma once
// Trace list query, trace views and the application feedback body of the trace routes.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/codec.hpp"
#include "common/json/uuid_codec.hpp"
#include "common/json/value.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"
#include "gateway/telemetry/telemetry_json.hpp"
#include "server/db/trace_rows.hpp"

namespace wexo::server::api {

// A date-time of a query string, read leniently as RFC 3339 (offsets, "t", a space for "T", "UTC")
// and held in UTC.
struct QueryTime {
  Timestamp at;
};

// GET /v1/traces, GET /v1/apps/{slug}/traces. Unknown keys are ignored.
struct TraceListQuery {
  std::optional<Uuid> endpoint_id;
  std::optional<Uuid> project_id;
  std::optional<Uuid> request_id;
  std::optional<Uuid> trace_id;
  std::optional<QueryTime> from;
  std::optional<QueryTime> to;
  std::optional<QueryTime> before_created_at;
  std::optional<Uuid> before_trace_id;
  std::optional<std::int64_t> limit;
};

// The page size of a trace list: 100 when none is asked for, else clamped to 1..500.
std::int64_t trace_page_size(const std::optional<std::int64_t>& limit);

// POST /{project_slug}/v1/traces/{invocation_id}/feedback.
struct AppFeedbackInput {
  wexo::telemetry::ApplicationFeedbackEvent event = wexo::telemetry::ApplicationFeedbackEvent::output_accepted;
  wexo::telemetry::ApplicationFeedbackOutcome outcome = wexo::telemetry::ApplicationFeedbackOutcome::unknown;
  std::optional<std::string> message;
  std::optional<std::string> path;
};

// Views: every key present (null for none), keys in ascending byte order.
Json endpoint_trace_json(db::EndpointTraceListRow row);
Json trace_span_json(const db::TraceSpanRow& row);
Json trace_score_json(const db::TraceScoreRow& row);

}  // namespace wexo::server::api

namespace wexo::json {

template <>
struct JsonCodec<server::api::QueryTime> {
  static bool decode(Decoder& d, server::api::QueryTime& out);
  static void encode(Encoder& e, const server::api::QueryTime& value);
};

template <>
struct RecordTraits<server::api::TraceListQuery> {
  using T = server::api::TraceListQuery;
  static constexpr std::string_view name = "TraceListQuery";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{optional("endpointId", &T::endpoint_id),
                                            optional("projectId", &T::project_id),
                                            optional("requestId", &T::request_id),
                                            optional("traceId", &T::trace_id),
                                            optional("from", &T::from),
                                            optional("to", &T::to),
                                            optional("beforeCreatedAt", &T::before_created_at),
                                            optional("beforeTraceId", &T::before_trace_id),
                                            optional("limit", &T::limit)};
};

template <>
struct RecordTraits<server::api::AppFeedbackInput> {
  using T = server::api::AppFeedbackInput;
  static constexpr std::string_view name = "AppFeedbackInput";
  static constexpr auto fields = std::tuple{field("event", &T::event), field("outcome", &T::outcome),
                                            optional("message", &T::message), optional("path", &T::path)};
};

}  // namespace wexo::json
