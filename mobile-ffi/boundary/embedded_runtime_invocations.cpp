// The invocation, snapshot, trace outbox and local binding methods of EmbeddedRuntime.
#include <algorithm>
#include <exception>

#include "common/json/codec.hpp"
#include "common/json/writer.hpp"
#include "mobile-ffi/boundary/embedded_runtime.hpp"
#include "runtime/persistence.hpp"
#include "runtime/trace_record.hpp"

namespace wexo::mobile_ffi {

using runtime::RuntimeError;

namespace {

// Stands in for exceptions caught in this file; their own text is dropped and does not reach the
// app.
WexoRuntimeError internal_error() { return WexoRuntimeError::from(RuntimeError::Internal()); }

// Shared by poll_invocation and take_invocation, so both lower a poll in the same way. The poll is
// taken by value so that its handle and error can be moved out; the result starts empty and is
// filled in below.
Outcome<WexoInvocationPoll> poll_to_wexo(runtime::InvocationPoll poll) {
  WexoInvocationPoll out{std::move(poll.handle), poll.state, std::nullopt, std::move(poll.error)};
  if (poll.result) {
    // Lowering a result writes several JSON texts and allocates, which can throw. The exception is
    // turned into an error value here, as the callers report failure only through Outcome.
    try {
      out.result = invocation_result_to_wexo(*poll.result);
    } catch (const std::exception&) {
      return unexpected(internal_error());
    }
  }
  return out;
}

}  // namespace

// Written by hand to fix the member order and to rename the fields: stage becomes name, elapsed_ms
// durationMs and metadata attributes. A span with stage "route", status "ok", 12 ms and empty
// object metadata gives [{"name":"route","status":"ok","durationMs":12,"attributes":{}}]; no spans
// give [].
std::string trace_json(const std::vector<runtime::InvocationTraceSpan>& trace) {
  std::string out = "[";
  for (const runtime::InvocationTraceSpan& span : trace) {
    // The text is one character long, the opening bracket, until a span has been written. A longer
    // text therefore means a comma is due, and none ends up before the first span or after the
    // last.
    if (out.size() > 1) out += ',';
    out += "{\"name\":";
    json::append_json_string(out, span.stage);
    out += ",\"status\":";
    json::append_json_string(out, span.status);
    out += ",\"durationMs\":";
    out += std::to_string(span.elapsed_ms);
    out += ",\"attributes\":";
    json::append_json(out, span.metadata);
    out += '}';
  }
  out += ']';
  return out;
}

// The values are matched to the members of WexoInvocationResult by position. Most neighbours are
// strings, so two swapped lines would still compile and send the app wrong fields; a change of
// order there has to be made here too.
WexoInvocationResult invocation_result_to_wexo(const runtime::InvocationOutput& output) {
  return WexoInvocationResult{output.invocation_id,
                              output.project_id,
                              output.endpoint,
                              output.session_id,
                              output.agent_id,
                              output.provider_id,
                              output.capability,
                              invocation_data_to_wexo(output.data),
                              json_to_text(output.metadata),
                              output.snapshot.revision,
                              json_to_text(output.snapshot.state),
                              trace_json(output.trace)};
}

// Data and metadata are both converted before the runtime is asked to start, so bad input yields
// an error and no invocation. The returned handle is the key for the poll, take, cancel and event
// methods; the outcome is fetched through those.
Outcome<std::string> EmbeddedRuntime::start_invoke(std::string endpoint, std::string session_id,
                                                   WexoInvocationData data, std::string_view metadata_json) const {
  auto input = invocation_data_from_wexo(std::move(data));
  if (!input) return unexpected(WexoRuntimeError::from(input.error()));
  auto metadata = parse_json_field(metadata_json, "invocation metadata");
  if (!metadata) return unexpected(WexoRuntimeError::from(metadata.error()));
  auto handle = runtime_.start_invocation(*worker_, runtime::InvocationInput{std::move(endpoint), std::move(session_id),
                                                                             std::move(*input), std::move(*metadata)});
  if (!handle) return unexpected(WexoRuntimeError::from(handle.error()));
  return std::move(*handle);
}

Outcome<WexoInvocationPoll> EmbeddedRuntime::poll_invocation(std::string_view handle) const {
  auto poll = runtime_.poll_invocation(handle);
  if (!poll) return unexpected(WexoRuntimeError::from(poll.error()));
  return poll_to_wexo(std::move(*poll));
}

// Differs from poll_invocation only in the runtime call; the conversion and the errors are the
// same.
Outcome<WexoInvocationPoll> EmbeddedRuntime::take_invocation(std::string_view handle) const {
  auto poll = runtime_.take_invocation(handle);
  if (!poll) return unexpected(WexoRuntimeError::from(poll.error()));
  return poll_to_wexo(std::move(*poll));
}

// Success carries no state of the invocation. To learn how it ended, the app still has to poll or
// take it.
Outcome<void> EmbeddedRuntime::cancel_invocation(std::string_view handle) const {
  if (auto cancelled = runtime_.cancel_invocation(handle); !cancelled)
    return unexpected(WexoRuntimeError::from(cancelled.error()));
  return {};
}

Outcome<std::vector<WexoInvocationEvent>> EmbeddedRuntime::drain_invocation_events(std::string_view handle) const {
  auto events = runtime_.drain_invocation_events(handle);
  if (!events) return unexpected(WexoRuntimeError::from(events.error()));
  std::vector<WexoInvocationEvent> out;
  out.reserve(events->size());
  // The loop keeps the runtime's order and takes each event by non-const reference, so its error
  // text can be moved out.
  for (runtime::InvocationEvent& event : *events) {
    std::optional<WexoInvocationData> data;
    // An event without data keeps an empty optional, which the app can tell apart from data that
    // is present but blank.
    if (event.data) data = invocation_data_to_wexo(*event.data);
    out.push_back(WexoInvocationEvent{event.sequence, event.kind, std::move(data), std::move(event.error)});
  }
  return out;
}

Outcome<std::vector<std::string>> EmbeddedRuntime::handle_bridge_frame(std::string_view encoded_frame) {
  auto frames = bridge_.handle_frame(encoded_frame);
  // The bridge reports its own error type with a plain text, not a RuntimeError, so the text is
  // wrapped directly instead of going through from.
  if (!frames) return unexpected(WexoRuntimeError::runtime(std::move(frames.error().text)));
  return std::move(*frames);
}

Outcome<std::vector<std::string>> EmbeddedRuntime::drain_bridge_frames() {
  auto frames = bridge_.drain_frames();
  if (!frames) return unexpected(WexoRuntimeError::runtime(std::move(frames.error().text)));
  return std::move(*frames);
}

Outcome<std::string> EmbeddedRuntime::export_snapshot() const {
  auto snapshot = runtime_.export_snapshot();
  if (!snapshot) return unexpected(WexoRuntimeError::from(snapshot.error()));
  return std::move(*snapshot);
}

Outcome<void> EmbeddedRuntime::restore_snapshot(std::string_view snapshot) const {
  if (auto restored = runtime_.restore_snapshot(snapshot); !restored)
    return unexpected(WexoRuntimeError::from(restored.error()));
  return {};
}

Outcome<std::string> EmbeddedRuntime::pending_runtime_traces(std::uint32_t limit) const {
  // A limit above the maximum is lowered, not refused: 5000 asks for 1000 records, 20 for 20. The
  // template argument is spelled out because std::min needs both values in one type.
  auto records = runtime_.pending_traces(std::min<std::size_t>(limit, runtime::MAX_OUTBOX_TRACES));
  if (!records) return unexpected(WexoRuntimeError::from(records.error()));
  try {
    return json::encode_record(*records);
  } catch (const std::exception&) {
    return unexpected(internal_error());
  }
}

// Second half of the outbox cycle: the app reads records with pending_runtime_traces, handles
// them, then passes their ids here. Until it does, the same oldest records fill the next read
// again.
Outcome<void> EmbeddedRuntime::acknowledge_runtime_traces(std::span<const std::string> trace_ids) const {
  if (auto done = runtime_.acknowledge_traces(trace_ids); !done)
    return unexpected(WexoRuntimeError::from(done.error()));
  return {};
}

Outcome<void> EmbeddedRuntime::save_local_provider_binding(std::string provider_id,
                                                           std::string_view configuration_json) const {
  // Parsed before the save, so a malformed configuration leaves the stored bindings as they were.
  auto configuration = parse_json_field(configuration_json, "provider binding");
  if (!configuration) return unexpected(WexoRuntimeError::from(configuration.error()));
  auto saved =
      runtime_.save_provider_binding(runtime::LocalProviderBinding{std::move(provider_id), std::move(*configuration)});
  if (!saved) return unexpected(WexoRuntimeError::from(saved.error()));
  return {};
}

Outcome<std::string> EmbeddedRuntime::local_provider_bindings() const {
  auto bindings = runtime_.provider_bindings();
  if (!bindings) return unexpected(WexoRuntimeError::from(bindings.error()));
  // Encoding can throw, and as in pending_runtime_traces the exception is reported as Internal
  // instead of leaving the method.
  try {
    return json::encode_record(*bindings);
  } catch (const std::exception&) {
    return unexpected(internal_error());
  }
}

}  // namespace wexo::mobile_ffi
