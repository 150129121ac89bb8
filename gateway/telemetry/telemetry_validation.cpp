/*
 * Checks telemetry records against limits and against rules between members that the field tables
 * cannot express, and returns the first failure as a ProtocolError. A batch passes through its
 * identifiers, counts, events, root summaries and terminal in that order; an upload shares the
 * event and summary steps. Nothing is modified and no state is kept between calls.
 */
#include "gateway/telemetry/telemetry_validation.hpp"

#include "common/json/compact_size.hpp"
#include "gateway/protocol/field_checks.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace wexo::telemetry {
namespace {

// Serves the fixed messages; check_root_summary builds its texts at run time and calls unexpected
// itself.
Result<void, ProtocolError> fail(std::string_view message) { return unexpected(std::string(message)); }

// 3 to 128 bytes of ASCII letters, digits, "-", ".", ":" and "_".
Result<void, ProtocolError> check_identifier(std::string_view text, std::string_view label) {
  // The protocol helpers take the label first, the reverse of the wrappers here. Both arguments
  // are string views, so a swap would compile and check the label instead of the text.
  return protocol::validate_protocol_identifier(label, text);
}

// 1 to 512 bytes of UTF-8 without U+0000.
Result<void, ProtocolError> check_text(std::string_view text, std::string_view label) {
  return protocol::ensure_text_field(label, text, MAX_TELEMETRY_TEXT_BYTES);
}

// Absent and empty differ: an absent text passes, while a present "" fails the minimum of one
// byte.
Result<void, ProtocolError> check_optional_text(const std::optional<std::string>& text, std::string_view label) {
  if (!text) return {};
  return check_text(*text, label);
}

// An absent value is never above the limit, and a value equal to the limit is allowed.
bool above(const std::optional<std::uint64_t>& value, std::uint64_t limit) { return value && *value > limit; }

Result<void, ProtocolError> check_event(const TraceInvocationStarted& event) {
  WEXO_CHECK(check_identifier(event.provider_key, "trace provider key"));
  WEXO_CHECK(check_identifier(event.capability, "trace capability"));
  return check_optional_text(event.model, "trace model");
}

Result<void, ProtocolError> check_event(const TraceProviderStage& event) {
  const bool started = event.status == TraceStageStatus::started;
  if (started && event.elapsed_ms) return fail("started trace stage cannot have elapsed time");
  // Here and in the end offset message below, "completed" covers both ways a stage can end, so a
  // failed stage without an elapsed time gets this text too.
  if (!started && !event.elapsed_ms) return fail("completed trace stage requires elapsed time");
  if (event.status == TraceStageStatus::failed && !event.error) return fail("failed trace stage requires an error");
  WEXO_CHECK(check_optional_text(event.error, "trace stage error"));
  if (event.start_offset_ms > MAX_TELEMETRY_OFFSET_MS) return fail("trace stage startOffsetMs is out of range");
  if (started) {
    // A started stage has no end yet, so an end offset contradicts its status.
    if (event.end_offset_ms) return fail("started trace stage cannot have an end offset");
  } else if (!event.end_offset_ms) {
    // This branch has to come before the range test, which dereferences the optional.
    return fail("completed trace stage requires an end offset");
  } else if (*event.end_offset_ms < event.start_offset_ms || *event.end_offset_ms > MAX_TELEMETRY_OFFSET_MS) {
    // An end equal to the start is allowed, as for a stage shorter than one millisecond: 500 to
    // 500 passes the order test, 500 to 499 does not.
    return fail("trace stage endOffsetMs is out of range");
  }
  // The elapsed time is only bounded, not compared with the offsets: 100 to 300 with 190 elapsed
  // is accepted.
  if (above(event.elapsed_ms, MAX_TELEMETRY_OFFSET_MS)) return fail("trace stage elapsedMs is out of range");
  if (above(event.request_elapsed_ms, MAX_TELEMETRY_OFFSET_MS)) {
    return fail("trace stage requestElapsedMs is out of range");
  }
  if (above(event.input_tokens, MAX_TELEMETRY_TOKENS)) return fail("trace stage inputTokens is out of range");
  if (above(event.output_tokens, MAX_TELEMETRY_TOKENS)) return fail("trace stage outputTokens is out of range");
  return {};
}

Result<void, ProtocolError> check_event(const TraceDelivery& event) {
  // The start needs no limit test of its own: with start <= end and end <= limit, it is within the
  // limit as well.
  if (event.end_offset_ms < event.start_offset_ms || event.end_offset_ms > MAX_TELEMETRY_OFFSET_MS) {
    return fail("trace delivery offsets are out of range");
  }
  if (event.elapsed_ms > MAX_TELEMETRY_OFFSET_MS) return fail("trace delivery elapsedMs is out of range");
  if (event.status == TraceDeliveryStatus::failed && !event.error) {
    return fail("failed trace delivery requires an error");
  }
  // Runs for either status, so a delivered event that carries an error text has that text checked
  // too.
  return check_optional_text(event.error, "trace delivery error");
}

Result<void, ProtocolError> check_events(const std::vector<TraceTelemetry>& events) {
  for (const auto& event : events) WEXO_CHECK(validate_trace_telemetry_event(event));
  return {};
}

// `name` is "input" or "output".
Result<void, ProtocolError> check_root_summary(const std::optional<TraceIoSummary>& summary, std::string_view name) {
  // One the gateway has just bounded passes by construction: checking it again would walk the
  // value four times (its redaction, size, texts and truncation signs) to the same answer.
  if (!summary || summary->bounded) return {};
  // A lambda, so that the label string is built only when a check fails.
  const auto label = [&] { return "root " + std::string(name) + " summary"; };
  // A canonical value is within the size bound: its size is measured again only to name a failure.
  // Its signs of truncation are found in the same walk, when the summary does not say it is cut.
  bool shows_truncation = false;
  // The null pointer skips the search for truncation signs when the summary already admits to
  // being cut, since the answer would not matter.
  if (!is_canonical_trace_summary_value(summary->value, summary->truncated ? nullptr : &shows_truncation)) {
    if (!json::compact_json_size(summary->value, MAX_TRACE_SUMMARY_BYTES)) return unexpected(label() + " is too large");
    return unexpected("trace " + label() + " is not canonical");
  }
  // The rule works in one direction: a value with a member "truncated" holding true needs the flag
  // set, but a set flag is accepted on a value that shows no sign of a cut.
  if (!summary->truncated && shows_truncation) {
    return unexpected("trace " + label() + " under-reports truncation");
  }
  return {};
}

}  // namespace

Result<void, ProtocolError> validate_trace_telemetry_event(const TraceTelemetry& event) {
  // Overload resolution picks the check for the held alternative, so a new variant type without
  // its own check_event does not compile.
  return std::visit([](const auto& variant) { return check_event(variant); }, event);
}

Result<void, ProtocolError> validate_runtime_telemetry_batch(const RuntimeTelemetryBatch& batch) {
  WEXO_CHECK(check_identifier(batch.trace_id, "runtime trace id"));
  WEXO_CHECK(check_identifier(batch.invocation_id, "runtime invocation id"));
  WEXO_CHECK(check_identifier(batch.project_id, "runtime project id"));
  WEXO_CHECK(check_identifier(batch.endpoint, "runtime endpoint"));
  WEXO_CHECK(check_identifier(batch.agent_id, "runtime agent id"));
  // Zero is the member's default and stands for a start time that was never filled in.
  if (batch.started_at_ms == 0) return fail("runtime telemetry start time is required");
  // A terminal alone is enough, which allows a closing batch without events. Summaries or a
  // dropped count alone are not.
  if (batch.events.empty() && !batch.terminal)
    return fail("runtime telemetry must include events or a terminal outcome");
  // The count is tested before check_events, which bounds the work of that loop.
  if (batch.events.size() > MAX_TELEMETRY_EVENTS) return fail("runtime telemetry batch size is out of range");
  if (batch.dropped_events > MAX_DROPPED_TELEMETRY_EVENTS) {
    return fail("runtime telemetry dropped event count is out of range");
  }
  WEXO_CHECK(check_events(batch.events));
  WEXO_CHECK(validate_root_trace_summaries(batch.root_input_summary, batch.root_output_summary));
  if (batch.terminal) {
    // Both end and start are epoch times, so they compare directly: a start of 1000 accepts an end
    // of 1000 but not 999.
    if (batch.terminal->duration_ms > MAX_TELEMETRY_OFFSET_MS || batch.terminal->ended_at_ms < batch.started_at_ms) {
      return fail("runtime telemetry terminal timing is out of range");
    }
    WEXO_CHECK(check_optional_text(batch.terminal->error, "runtime telemetry error"));
  }
  return {};
}

Result<void, ProtocolError> validate_trace_telemetry_upload(const std::vector<TraceTelemetry>& events,
                                                            std::uint32_t dropped_events,
                                                            const std::optional<TraceIoSummary>& root_input_summary,
                                                            const std::optional<TraceIoSummary>& root_output_summary) {
  // An upload has no terminal, so here a root summary is what makes an empty event list
  // acceptable.
  if (events.size() > MAX_TELEMETRY_EVENTS || (events.empty() && !root_input_summary && !root_output_summary)) {
    return fail("trace telemetry batch size is out of range");
  }
  if (dropped_events > MAX_DROPPED_TELEMETRY_EVENTS) return fail("trace telemetry dropped event count is out of range");
  WEXO_CHECK(check_events(events));
  return validate_root_trace_summaries(root_input_summary, root_output_summary);
}

Result<void, ProtocolError> validate_root_trace_summaries(const std::optional<TraceIoSummary>& root_input_summary,
                                                          const std::optional<TraceIoSummary>& root_output_summary) {
  // The input goes first, so when both summaries are wrong the input is the one reported. Absent
  // summaries pass.
  WEXO_CHECK(check_root_summary(root_input_summary, "input"));
  return check_root_summary(root_output_summary, "output");
}

}  // namespace wexo::telemetry
