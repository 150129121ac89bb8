#include "server/api/models/trace_models.hpp"

#include <algorithm>

#include "common/time/rfc3339.hpp"
#include "server/api/models/view_values.hpp"

namespace wexo::json {

bool JsonCodec<server::api::QueryTime>::decode(Decoder& d, server::api::QueryTime& out) {
  std::string text;
  if (!d.read_string(text, "an RFC 3339 date-time")) return false;
  auto parsed = parse_rfc3339_lenient(text);
  if (!parsed) return d.fail_data(std::move(parsed).error());
  out.at = *parsed;
  return true;
}

void JsonCodec<server::api::QueryTime>::encode(Encoder& e, const server::api::QueryTime& value) {
  e.write_string(format_rfc3339(value.at));
}

}  // namespace wexo::json

namespace wexo::server::api {


std::int64_t trace_page_size(const std::optional<std::int64_t>& limit) {
  if (!limit) return 100;
  return std::clamp<std::int64_t>(*limit, 1, 500);
}

Json endpoint_trace_json(const db::EndpointTraceListRow& row) {
  Json out = Json::object();
  out["appOutcome"] = text_or_null(row.app_outcome);
  out["capabilityKind"] = text_or_null(row.capability_kind);
  out["completedAt"] = time_or_null(row.completed_at);
  out["completionStartMs"] = integer_or_null(row.completion_start_ms);
  out["createdAt"] = format_rfc3339(row.created_at);
  out["decodeMs"] = integer_or_null(row.decode_ms);
  out["endpointId"] = uuid_or_null(row.endpoint_id);
  out["error"] = text_or_null(row.error);
  out["gatewayId"] = text_or_null(row.gateway_id);
  out["gatewayMetadata"] = json_or_null(row.gateway_metadata);
  out["gatewayName"] = text_or_null(row.gateway_name);
  out["gatewaySessionId"] = uuid_or_null(row.gateway_session_id);
  out["id"] = row.id.to_string();
  out["latencyMs"] = integer_or_null(row.latency_ms);
  out["model"] = text_or_null(row.model);
  out["operation"] = row.operation;
  out["profileId"] = uuid_or_null(row.profile_id);
  out["profileName"] = text_or_null(row.profile_name);
  out["profileSlug"] = text_or_null(row.profile_slug);
  out["profileVersionId"] = uuid_or_null(row.profile_version_id);
  out["profileVersionNumber"] = integer_or_null(row.profile_version_number);
  out["projectId"] = uuid_or_null(row.project_id);
  out["providerKey"] = text_or_null(row.provider_key);
  out["request"] = row.request;
  out["requestId"] = row.request_id.to_string();
  out["response"] = json_or_null(row.response);
  out["selectionKey"] = text_or_null(row.selection_key);
  out["status"] = row.status;
  out["usage"] = json_or_null(row.usage);
  return out;
}

Json trace_span_json(const db::TraceSpanRow& row) {
  Json out = Json::object();
  out["attributes"] = row.attributes;
  out["capabilityKind"] = text_or_null(row.capability_kind);
  out["completedAt"] = time_or_null(row.completed_at);
  out["completionStartMs"] = integer_or_null(row.completion_start_ms);
  out["createdAt"] = format_rfc3339(row.created_at);
  out["durationMs"] = integer_or_null(row.duration_ms);
  out["error"] = text_or_null(row.error);
  out["id"] = row.id.to_string();
  out["inputSummary"] = json_or_null(row.input_summary);
  out["kind"] = row.kind;
  out["model"] = text_or_null(row.model);
  out["modelParameters"] = json_or_null(row.model_parameters);
  out["name"] = row.name;
  out["observationType"] = row.observation_type;
  out["outputSummary"] = json_or_null(row.output_summary);
  out["parentSpanId"] = uuid_or_null(row.parent_span_id);
  out["providerKey"] = text_or_null(row.provider_key);
  out["status"] = row.status;
  out["traceId"] = row.trace_id.to_string();
  out["usage"] = json_or_null(row.usage);
  return out;
}

Json trace_score_json(const db::TraceScoreRow& row) {
  Json out = Json::object();
  out["createdAt"] = format_rfc3339(row.created_at);
  out["dataType"] = row.data_type;
  out["id"] = row.id.to_string();
  out["name"] = row.name;
  out["source"] = row.source;
  out["spanId"] = uuid_or_null(row.span_id);
  out["traceId"] = row.trace_id.to_string();
  out["value"] = row.value;
  return out;
}

}  // namespace wexo::server::api
