/*
 * Turns trace query times into timestamps, settles the page size and renders trace, span and score
 * rows as JSON objects. On the way in, QueryTime text goes through the lenient RFC 3339 parser; on
 * the way out, times go through format_rfc3339, directly or inside optional_json. Nullable columns
 * pass through optional_json, which keeps their keys in the object with a null value. The
 * functions share no state and can be called in any order.
 */
#include "server/api/models/trace_models.hpp"

#include <algorithm>

#include "common/time/rfc3339.hpp"
#include "server/api/models/view_values.hpp"

namespace wexo::json {

// Fails in two ways: when no string can be read, or when the string does not parse, in which case
// the parser's own error is handed to the decoder. Either way out keeps its old value, because it
// is assigned last.
bool JsonCodec<server::api::QueryTime>::decode(Decoder& d, server::api::QueryTime& out) {
  std::string text;
  if (!d.read_string(text, "an RFC 3339 date-time")) return false;
  auto parsed = parse_rfc3339_lenient(text);
  if (!parsed) return d.fail_data(std::move(parsed).error());
  out.at = *parsed;
  return true;
}

// Writes the instant, not the text that was read: a time given as 12:00 at offset +02:00 comes
// back as 10:00 in UTC.
void JsonCodec<server::api::QueryTime>::encode(Encoder& e, const server::api::QueryTime& value) {
  e.write_string(format_rfc3339(value.at));
}

}  // namespace wexo::json

namespace wexo::server::api {

std::int64_t trace_page_size(const std::optional<std::int64_t>& limit) {
  if (!limit) return 100;
  // Out-of-range limits are adjusted rather than refused: 0 and -5 become 1, 501 becomes 500. A
  // missing limit never gets here.
  return std::clamp<std::int64_t>(*limit, 1, 500);
}

// The row is taken by value so that its request and response documents can be moved into the view
// instead of copied. A caller that no longer needs its row should move it in.
Json endpoint_trace_json(db::EndpointTraceListRow row) {
  Json out = Json::object();
  out["appOutcome"] = optional_json(row.app_outcome);
  out["capabilityKind"] = optional_json(row.capability_kind);
  out["completedAt"] = optional_json(row.completed_at);
  out["completionStartMs"] = optional_json(row.completion_start_ms);
  out["createdAt"] = format_rfc3339(row.created_at);
  out["decodeMs"] = optional_json(row.decode_ms);
  out["endpointId"] = optional_json(row.endpoint_id);
  out["error"] = optional_json(row.error);
  out["gatewayId"] = optional_json(row.gateway_id);
  out["gatewayMetadata"] = optional_json(row.gateway_metadata);
  out["gatewayName"] = optional_json(row.gateway_name);
  out["gatewaySessionId"] = optional_json(row.gateway_session_id);
  out["id"] = row.id.to_string();
  out["latencyMs"] = optional_json(row.latency_ms);
  out["model"] = optional_json(row.model);
  out["operation"] = row.operation;
  out["profileId"] = optional_json(row.profile_id);
  out["profileName"] = optional_json(row.profile_name);
  out["profileSlug"] = optional_json(row.profile_slug);
  out["profileVersionId"] = optional_json(row.profile_version_id);
  out["profileVersionNumber"] = optional_json(row.profile_version_number);
  out["projectId"] = optional_json(row.project_id);
  out["providerKey"] = optional_json(row.provider_key);
  // Leaves row.request moved from, so nothing below may read it; the same holds for the response.
  out["request"] = std::move(row.request);
  out["requestId"] = row.request_id.to_string();
  // A default-constructed Json is null, which gives a missing response the same form as the
  // optional_json fields.
  out["response"] = row.response ? std::move(*row.response) : Json();
  out["selectionKey"] = optional_json(row.selection_key);
  out["status"] = row.status;
  out["usage"] = optional_json(row.usage);
  return out;
}

// Reads the row through a const reference, so attributes and the optional documents are copied and
// the caller's row stays intact.
Json trace_span_json(const db::TraceSpanRow& row) {
  Json out = Json::object();
  out["attributes"] = row.attributes;
  out["capabilityKind"] = optional_json(row.capability_kind);
  out["completedAt"] = optional_json(row.completed_at);
  out["completionStartMs"] = optional_json(row.completion_start_ms);
  out["createdAt"] = format_rfc3339(row.created_at);
  out["durationMs"] = optional_json(row.duration_ms);
  out["error"] = optional_json(row.error);
  out["id"] = row.id.to_string();
  out["inputSummary"] = optional_json(row.input_summary);
  out["kind"] = row.kind;
  out["model"] = optional_json(row.model);
  out["modelParameters"] = optional_json(row.model_parameters);
  out["name"] = row.name;
  out["observationType"] = row.observation_type;
  out["outputSummary"] = optional_json(row.output_summary);
  out["parentSpanId"] = optional_json(row.parent_span_id);
  out["providerKey"] = optional_json(row.provider_key);
  out["status"] = row.status;
  out["traceId"] = row.trace_id.to_string();
  out["usage"] = optional_json(row.usage);
  return out;
}

Json trace_score_json(const db::TraceScoreRow& row) {
  Json out = Json::object();
  out["createdAt"] = format_rfc3339(row.created_at);
  out["dataType"] = row.data_type;
  out["id"] = row.id.to_string();
  out["name"] = row.name;
  out["source"] = row.source;
  out["spanId"] = optional_json(row.span_id);
  out["traceId"] = row.trace_id.to_string();
  out["value"] = row.value;
  return out;
}

}  // namespace wexo::server::api
