/*
 * Writes invocation polls and event batches field by field, and reads a counted list of strings.
 * An optional record is a presence flag followed by its fields only when present, so a reader must
 * consume everything in exactly this order.
 */
#include "mobile-ffi/boundary/invocation_records.hpp"

namespace wexo::mobile_ffi {

namespace {

void write_result(NestedWriter& out, const WexoInvocationResult& result) {
  out.put_string(result.invocation_id);
  out.put_string(result.project_id);
  out.put_string(result.endpoint);
  out.put_string(result.session_id);
  out.put_string(result.agent_id);
  out.put_string(result.provider_id);
  out.put_string(result.capability);
  write_invocation_data(out, result.data);
  out.put_string(result.metadata_json);
  out.put_u64(result.state_revision);
  out.put_string(result.state_json);
  out.put_string(result.trace_json);
}

}  // namespace

void write_invocation_poll(NestedWriter& out, const WexoInvocationPoll& poll) {
  out.put_string(poll.handle);
  // Variants count from 1 on the wire, so enum value 0 is written as 1. Reordering the enumerators
  // would change what the app reads.
  out.put_variant(static_cast<std::int32_t>(poll.state) + 1);
  out.put_bool(poll.result.has_value());
  if (poll.result) write_result(out, *poll.result);
  out.put_optional_string(poll.error);
}

void write_invocation_events(NestedWriter& out, const std::vector<WexoInvocationEvent>& events) {
  out.put_length(events.size());
  for (const WexoInvocationEvent& event : events) {
    out.put_u64(event.sequence);
    out.put_variant(static_cast<std::int32_t>(event.kind) + 1);
    out.put_bool(event.data.has_value());
    if (event.data) write_invocation_data(out, *event.data);
    out.put_optional_string(event.error);
  }
}

Read<std::vector<std::string>> read_string_sequence(NestedReader& in) {
  WEXO_TRY(const std::size_t count, in.length());
  std::vector<std::string> out;
  // Nothing is reserved from count, which is unverified input: a large count over a short buffer
  // fails at the first missing string instead of allocating for it.
  for (std::size_t i = 0; i < count; ++i) {
    WEXO_TRY(std::string text, in.string());
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace wexo::mobile_ffi
