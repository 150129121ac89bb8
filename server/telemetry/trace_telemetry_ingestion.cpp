/*
 * Turns gateway trace events into database writes: each event is checked against its limits, then
 * planned as provider changes, usage changes or observation spans on the request's root span.
 * Planning does no I/O and appends to a list the caller owns, so a single event and a whole upload
 * can share it. The root is updated in memory as events are planned, so events must be planned in
 * the order they are to take effect. Attributes exist in two forms, a JSON value and ready-made
 * text, which must stay equivalent.
 */
#include "server/telemetry/trace_telemetry_ingestion.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "server/api/models/telemetry_limits.hpp"
#include "server/db/trace_rows.hpp"
#include "server/telemetry/trace_redaction.hpp"

namespace wexo::server::telemetry {

namespace {

namespace wire = ::wexo::telemetry;

// Also copied unescaped into the hand-written JSON below, so it must contain nothing that JSON
// would escape.
constexpr std::string_view kGatewaySource = "agentGateway";

std::string_view stage_display_name(wire::ProviderStage stage) {
  static constexpr std::array<std::string_view, 7> names = {"Queue",       "Load",   "Tokenize", "Prefill",
                                                            "First token", "Decode", "Validate"};
  // The enumerator's value is the index, so the names must stand in the order of
  // wire::ProviderStage, with one for each enumerator.
  return names[static_cast<std::size_t>(stage)];
}

std::string_view stage_span_status(wire::TraceStageStatus status) {
  switch (status) {
    case wire::TraceStageStatus::started: return "pending";
    case wire::TraceStageStatus::completed: return "completed";
    case wire::TraceStageStatus::failed: return "failed";
  }
  // Reached only by a value outside the enumerators above, which is stored as a failure.
  return "failed";
}

// Every value here passed its limit, so it fits a signed 64-bit column.
std::optional<std::int64_t> as_column(const std::optional<std::uint64_t>& value) {
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// A present zero stays 0; only an absent value becomes null.
Json number_or_null(const std::optional<std::uint64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// Stops at the first value that breaks a rule. An absent optional passes, and equal offsets are
// accepted: start 40 with end 40 is valid, while end 39 is refused. The elapsed time is not
// compared with the offsets.
Result<void, ApiError> check_stage(const wire::TraceProviderStage& stage) {
  using api::check_telemetry_duration_ms;
  using api::check_telemetry_offset_ms;
  WEXO_CHECK(check_telemetry_duration_ms("stage startOffsetMs", stage.start_offset_ms));
  if (stage.end_offset_ms) {
    WEXO_CHECK(check_telemetry_duration_ms("stage endOffsetMs", *stage.end_offset_ms));
    if (*stage.end_offset_ms < stage.start_offset_ms) {
      return unexpected(ApiError::invalid("stage endOffsetMs precedes startOffsetMs"));
    }
  }
  if (stage.elapsed_ms) WEXO_CHECK(check_telemetry_duration_ms("stage elapsedMs", *stage.elapsed_ms));
  if (stage.request_elapsed_ms) {
    WEXO_CHECK(check_telemetry_duration_ms("stage requestElapsedMs", *stage.request_elapsed_ms));
  }
  // Token counts go through the offset check, not the duration check used for the times above.
  if (stage.input_tokens) WEXO_CHECK(check_telemetry_offset_ms("stage inputTokens", *stage.input_tokens));
  if (stage.output_tokens) WEXO_CHECK(check_telemetry_offset_ms("stage outputTokens", *stage.output_tokens));
  return Result<void, ApiError>();
}

// Unlike a stage, a delivery has both offsets and an elapsed time in every event, so nothing is
// skipped here.
Result<void, ApiError> check_delivery(const wire::TraceDelivery& delivery) {
  using api::check_telemetry_duration_ms;
  WEXO_CHECK(check_telemetry_duration_ms("delivery startOffsetMs", delivery.start_offset_ms));
  WEXO_CHECK(check_telemetry_duration_ms("delivery endOffsetMs", delivery.end_offset_ms));
  if (delivery.end_offset_ms < delivery.start_offset_ms) {
    return unexpected(ApiError::invalid("delivery endOffsetMs precedes startOffsetMs"));
  }
  WEXO_CHECK(check_telemetry_duration_ms("delivery elapsedMs", delivery.elapsed_ms));
  return Result<void, ApiError>();
}

// Absent values are written as null instead of being left out, so every stage has the same
// members. Status, elapsed time and error are missing because plan_stage puts them in fields of
// their own. A member changed here must change in stored_stage_attributes too.
Json stage_attributes(const wire::TraceProviderStage& stage) {
  Json out = Json::object();
  out["source"] = kGatewaySource;
  out["stage"] = stage_display_name(stage.stage);
  out["startOffsetMs"] = stage.start_offset_ms;
  out["endOffsetMs"] = number_or_null(stage.end_offset_ms);
  out["requestElapsedMs"] = number_or_null(stage.request_elapsed_ms);
  out["inputTokens"] = number_or_null(stage.input_tokens);
  out["outputTokens"] = number_or_null(stage.output_tokens);
  out["resident"] = stage.resident ? Json(*stage.resident) : Json(nullptr);
  return out;
}

Json delivery_attributes(const wire::TraceDelivery& delivery) {
  Json out = Json::object();
  out["source"] = kGatewaySource;
  out["deliveryStatus"] = delivery.status == wire::TraceDeliveryStatus::delivered ? "delivered" : "failed";
  out["startOffsetMs"] = delivery.start_offset_ms;
  out["endOffsetMs"] = delivery.end_offset_ms;
  return out;
}

void append_number(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its error
  // code is not looked at.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_number_or_null(std::string& out, const std::optional<std::uint64_t>& value) {
  if (value) {
    append_number(out, *value);
  } else {
    out += "null";
  }
}

// stored_json_text(stage_attributes(stage)), written straight to text: the members in the order of
// the value's map (by name), and nothing the redaction would change (no member name ends with a
// credential word, and the texts are the constants above).
std::string stored_stage_attributes(const wire::TraceProviderStage& stage) {
  std::string out;
  // Only a starting size to avoid regrowth; a longer text still fits because the string grows.
  out.reserve(192);
  out += R"({"endOffsetMs":)";
  append_number_or_null(out, stage.end_offset_ms);
  out += R"(,"inputTokens":)";
  append_number_or_null(out, stage.input_tokens);
  out += R"(,"outputTokens":)";
  append_number_or_null(out, stage.output_tokens);
  out += R"(,"requestElapsedMs":)";
  append_number_or_null(out, stage.request_elapsed_ms);
  out += R"(,"resident":)";
  // Absence is tested first, so the value is read only when there is one.
  out += !stage.resident ? "null" : *stage.resident ? "true" : "false";
  out += R"(,"source":")";
  out += kGatewaySource;
  out += R"(","stage":")";
  // Goes in without escaping, which holds as long as no display name contains a quote, backslash
  // or control character.
  out += stage_display_name(stage.stage);
  out += R"(","startOffsetMs":)";
  append_number(out, stage.start_offset_ms);
  out += '}';
  return out;
}

// stored_json_text(delivery_attributes(delivery)), written the same way.
std::string stored_delivery_attributes(const wire::TraceDelivery& delivery) {
  std::string out;
  out.reserve(112);
  out += R"({"deliveryStatus":")";
  out += delivery.status == wire::TraceDeliveryStatus::delivered ? "delivered" : "failed";
  out += R"(","endOffsetMs":)";
  append_number(out, delivery.end_offset_ms);
  out += R"(,"source":")";
  out += kGatewaySource;
  out += R"(","startOffsetMs":)";
  append_number(out, delivery.start_offset_ms);
  out += '}';
  return out;
}

// The observation under the request's root span, with the root's provider fields.
db::TraceObservation observation_under(const db::TraceRootSpanRow& root, const Uuid& id) {
  // Name, kind, status, duration, attributes and error are left for the caller to fill. The
  // provider fields are copied at this moment, so a later change of the root does not reach this
  // observation.
  db::TraceObservation o;
  o.id = id;
  o.trace_id = root.trace_id;
  o.parent_span_id = root.parent_span_id;
  o.observation_type = "span";
  o.provider_key = root.provider_key;
  o.capability_kind = root.capability_kind;
  o.model = root.model;
  return o;
}

// Appends the upsert of `o`, or puts it in the place of the last write of its id when that write is
// an upsert of the same span (trace, parent, name, kind and type) and nothing after it writes the
// id: a stage's completion after its start in one upload. The later upsert sets every column the
// earlier one set but those five (which it requires the stored row to hold) and the creation time
// (the same time within one transaction), so the row ends as the two left it; the earlier place
// keeps a conflict where it was, stopping the writes after it as before.
void place_observation(std::vector<db::TraceTelemetryWrite>& writes, db::TraceObservation o) {
  // Searched from the back, so the latest write of the id decides. Provider and usage changes and
  // observations with other ids are passed over.
  for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
    auto* earlier = std::get_if<db::TraceObservation>(&it->change);
    if (earlier == nullptr || earlier->id != o.id) continue;
    if (earlier->trace_id == o.trace_id && earlier->parent_span_id == o.parent_span_id && earlier->name == o.name &&
        earlier->kind == o.kind && earlier->observation_type == o.observation_type) {
      *earlier = std::move(o);
      return;
    }
    // The id was last written as a different span, so the search must not go on to an older match.
    // With Prefill, Decode, Prefill under one id, the third is appended; merging it into the first
    // would hide that it comes after Decode.
    break;
  }
  writes.push_back({std::move(o)});
}

// No error stays no error, distinct from an empty text.
std::optional<std::string> provider_error(const std::optional<std::string>& error) {
  if (!error) return std::nullopt;
  return redact_provider_error_text(*error);
}

// Changes the caller's root as well as the writes, because observation_under copies these fields
// into the spans planned afterwards. An event without a model leaves the root's model as it was,
// and so does a root without a parent span id.
void plan_started(db::TraceRootSpanRow& root, const wire::TraceInvocationStarted& started,
                  std::vector<db::TraceTelemetryWrite>& writes) {
  writes.push_back({db::TraceProviderChange{started.provider_key, started.capability, started.model}});
  // The stored root span (when there is one) takes the provider fields, and a given model.
  root.provider_key = started.provider_key;
  root.capability_kind = started.capability;
  if (root.parent_span_id && started.model) root.model = started.model;
}

Result<void, ApiError> plan_stage(const db::TraceRootSpanRow& root, const wire::TraceProviderStage& stage,
                                  std::vector<db::TraceTelemetryWrite>& writes, const std::string* stored_attributes) {
  // Checked before anything is appended, so an invalid stage leaves the list untouched.
  WEXO_CHECK(check_stage(stage));
  if (stage.status != wire::TraceStageStatus::started) {
    std::optional<std::int64_t> completion_start;
    // Only the first token sets a completion start: with requestElapsedMs 850 it is 850, while a
    // completed Decode passes none.
    if (stage.stage == wire::ProviderStage::first_token) completion_start = as_column(stage.request_elapsed_ms);
    // Placed before the span, so a conflict over the span's id does not stop the usage change.
    writes.push_back(
        {db::RootSpanUsageChange{completion_start, as_column(stage.input_tokens), as_column(stage.output_tokens)}});
  }
  db::TraceObservation o = observation_under(root, stage.observation_id);
  o.name = stage_display_name(stage.stage);
  o.kind = "provider_stage";
  o.status = stage_span_status(stage.status);
  o.duration_ms = as_column(stage.elapsed_ms);
  // Only one of the two attribute fields is filled. A given text must have been made from this
  // same event, since nothing here compares them.
  if (stored_attributes) {
    o.stored_attributes = *stored_attributes;
  } else {
    o.attributes = stage_attributes(stage);
  }
  o.error = provider_error(stage.error);
  place_observation(writes, std::move(o));
  return Result<void, ApiError>();
}

// Follows the same steps as plan_stage, but a delivery carries no token counts and so adds no
// usage change.
Result<void, ApiError> plan_delivery(const db::TraceRootSpanRow& root, const wire::TraceDelivery& delivery,
                                     std::vector<db::TraceTelemetryWrite>& writes,
                                     const std::string* stored_attributes) {
  WEXO_CHECK(check_delivery(delivery));
  db::TraceObservation o = observation_under(root, delivery.observation_id);
  o.name = "Deliver";
  o.kind = "delivery";
  o.status = delivery.status == wire::TraceDeliveryStatus::delivered ? "completed" : "failed";
  o.duration_ms = static_cast<std::int64_t>(delivery.elapsed_ms);
  if (stored_attributes) {
    o.stored_attributes = *stored_attributes;
  } else {
    o.attributes = delivery_attributes(delivery);
  }
  o.error = provider_error(delivery.error);
  place_observation(writes, std::move(o));
  return Result<void, ApiError>();
}

}  // namespace

// Picks the planner by the event's type. With a root the planner does its own limit check; without
// one only the check runs, so an invalid stage or delivery gets the same refusal whether or not
// the request has a trace.
Result<void, ApiError> plan_trace_telemetry(std::optional<db::TraceRootSpanRow>& root,
                                            const wire::TraceTelemetry& event,
                                            std::vector<db::TraceTelemetryWrite>& writes,
                                            const std::string* stored_attributes) {
  if (const auto* started = std::get_if<wire::TraceInvocationStarted>(&event)) {
    if (root) plan_started(*root, *started, writes);
    return Result<void, ApiError>();
  }
  // The limits are checked with or without trace.
  if (const auto* stage = std::get_if<wire::TraceProviderStage>(&event)) {
    return root ? plan_stage(*root, *stage, writes, stored_attributes) : check_stage(*stage);
  }
  // Relies on delivery being the only type left; another type added to the variant would make this
  // throw.
  const auto& delivery = std::get<wire::TraceDelivery>(event);
  return root ? plan_delivery(*root, delivery, writes, stored_attributes) : check_delivery(delivery);
}

// Needs no root and checks no limits, so it can run before the trace is read; the limits are still
// applied when the event is planned.
std::optional<std::string> stored_observation_attributes(const wire::TraceTelemetry& event) {
  if (const auto* stage = std::get_if<wire::TraceProviderStage>(&event)) return stored_stage_attributes(*stage);
  if (const auto* delivery = std::get_if<wire::TraceDelivery>(&event)) return stored_delivery_attributes(*delivery);
  return std::nullopt;
}

asio::awaitable<Result<void, ApiError>> ingest_trace_telemetry(const db::Database& database, const Uuid& request_id,
                                                               wire::TraceTelemetry event) {
  WEXO_CO_TRY(std::optional<db::TraceRootSpanRow> root, co_await database.find_trace_root_span(request_id));
  std::vector<db::TraceTelemetryWrite> writes;
  // Comes before the test for a missing root so that values outside the limits are reported even
  // then. No stored text is passed, so the observation carries its attributes as a JSON value.
  WEXO_CO_CHECK(plan_trace_telemetry(root, event, writes));
  if (!root) co_return Result<void, ApiError>();  // without trace the event writes nothing
  // The root and the writes live in this coroutine's frame until the write has finished. After a
  // started event the root passed here already holds the new provider fields.
  auto writing = database.write_trace_telemetry(*root, writes);
  co_return co_await std::move(writing);
}

}  // namespace wexo::server::telemetry
