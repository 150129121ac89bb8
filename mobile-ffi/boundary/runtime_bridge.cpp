/*
 * Serves bridge requests and turns engine events into frames. dispatch answers one request; for an
 * invoke it starts the work and stores the handle in the shared set, which is how pump_events
 * later finds it. A pump copies that set, drains and polls each handle, and drops those that are
 * finished or unknown to the engine. Refused requests are ordinary responses with ok false,
 * whereas RuntimeBridgeError is kept for undecodable text, frames of the wrong type, encoding
 * failures, engine failures during a pump and a poisoned handle set.
 */
#include "mobile-ffi/boundary/runtime_bridge.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "common/json/codec.hpp"
#include "gateway/protocol/frame_codec.hpp"
#include "runtime/bridge_forms.hpp"

namespace wexo::mobile_ffi {

using protocol::ErrorShape;
using protocol::EventFrame;
using protocol::ResponseFrame;
using runtime::InvocationEvent;
using runtime::InvocationEventKind;
using runtime::RuntimeError;

// ---- The engine ---------------------------------------------------------------------------------

Result<std::string, RuntimeError> BridgeEngine::start(runtime::InvocationInput input) {
  // The worker is dereferenced unchecked, so the engine must be constructed with a non-null one.
  return runtime_.start_invocation(*worker_, std::move(input));
}
Result<void, RuntimeError> BridgeEngine::cancel(std::string_view handle) { return runtime_.cancel_invocation(handle); }
Result<std::vector<InvocationEvent>, RuntimeError> BridgeEngine::drain(std::string_view handle) {
  return runtime_.drain_invocation_events(handle);
}
Result<runtime::InvocationPoll, RuntimeError> BridgeEngine::poll(std::string_view handle) {
  return runtime_.poll_invocation(handle);
}
Result<runtime::InvocationPoll, RuntimeError> BridgeEngine::take(std::string_view handle) {
  return runtime_.take_invocation(handle);
}

namespace {

constexpr std::string_view kHello = "runtime.hello";
constexpr std::string_view kInvoke = "runtime.invoke";
constexpr std::string_view kCancel = "runtime.cancel";

ResponseFrame success(const std::string& id, Json payload) {
  ResponseFrame response;
  response.id = id;
  response.ok = true;
  response.payload = std::move(payload);
  return response;
}

ResponseFrame refusal(const std::string& id, std::string code, std::string message,
                      std::optional<Json> details = std::nullopt) {
  ResponseFrame response;
  response.id = id;
  response.ok = false;
  response.error = ErrorShape{std::move(code), std::move(message), std::move(details), std::nullopt, std::nullopt};
  return response;
}

ResponseFrame invalid_params(const std::string& id, std::string reason) {
  return refusal(id, "invalid_params", "runtime bridge request parameters are invalid",
                 Json::object({{"reason", std::move(reason)}}));
}

ResponseFrame internal_error(const std::string& id) {
  return refusal(id, "internal_error", "runtime bridge could not complete the request");
}

// Sends the public message only, unlike RuntimeBridgeError::runtime, which carries the full
// display text.
ResponseFrame runtime_error(const std::string& id, const RuntimeError& error) {
  return refusal(id, "runtime_error", error.public_message());
}

// A success whose payload record becomes a JSON tree; a record that cannot is "internal_error".
template <class Payload>
ResponseFrame success_with(const std::string& id, const Payload& payload) {
  try {
    return success(id, json::to_value(payload));
  } catch (const std::exception&) {
    return internal_error(id);
  }
}

template <class Params>
Result<Params, ResponseFrame> read_params(const protocol::RequestFrame& request) {
  // params is dereferenced without a check; dispatch has already refused requests where it is
  // absent or null.
  auto params = json::decode_record_from_value<Params>(*request.params);
  if (!params) return unexpected(invalid_params(request.id, params.error().text()));
  return std::move(*params);
}

std::string_view event_name(InvocationEventKind kind) {
  switch (kind) {
    case InvocationEventKind::started: return "runtime.invocation.started";
    case InvocationEventKind::output_delta: return "runtime.invocation.outputDelta";
    case InvocationEventKind::completed: return "runtime.invocation.completed";
    case InvocationEventKind::failed: return "runtime.invocation.failed";
    case InvocationEventKind::cancelled: return "runtime.invocation.cancelled";
  }
  // Reached only by a value outside the cases above; leaving out a default lets compilers warn
  // when a new kind has no name here.
  return "runtime.invocation.failed";
}

bool is_terminal_kind(InvocationEventKind kind) {
  return kind == InvocationEventKind::completed || kind == InvocationEventKind::failed ||
         kind == InvocationEventKind::cancelled;
}

// Separates a handle the engine no longer knows, which a pump treats as finished, from real
// failures, which end the pump.
bool is_not_found(const RuntimeError& error) { return error.is<RuntimeError::InvocationNotFound>(); }

// Appends one event frame per drained event; `output` goes only on a completed event. True when one
// of the events was terminal.
Result<bool, RuntimeBridgeError> append_frames(std::vector<EventFrame>& frames, const std::string& handle,
                                               std::vector<InvocationEvent>& events,
                                               const std::optional<runtime::InvocationOutput>& output) {
  bool terminal = false;
  for (InvocationEvent& event : events) {
    terminal = terminal || is_terminal_kind(event.kind);
    // Copied first because the next statement moves the event into the payload.
    const InvocationEventKind kind = event.kind;
    runtime::RuntimeBridgeEventPayload payload{std::move(event), handle, std::nullopt};
    if (kind == InvocationEventKind::completed) payload.output = output;
    EventFrame frame;
    frame.event = std::string(event_name(kind));
    try {
      frame.payload = json::to_value(payload);
    } catch (const std::exception& fault) {
      return unexpected(RuntimeBridgeError::protocol(fault.what()));
    }
    frames.push_back(std::move(frame));
  }
  return terminal;
}

// All or nothing: the first frame that cannot be encoded fails the whole list.
template <class Frame>
Result<std::vector<std::string>, RuntimeBridgeError> encode_all(const std::vector<Frame>& frames) {
  std::vector<std::string> texts;
  texts.reserve(frames.size());
  for (const Frame& frame : frames) {
    auto text = protocol::encode_protocol_frame(protocol::ProtocolFrame(frame));
    if (!text) return unexpected(RuntimeBridgeError::protocol(std::move(text).error()));
    texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace

// ---- Requests -----------------------------------------------------------------------------------

Result<ResponseFrame, RuntimeBridgeError> RuntimeBridge::dispatch(const protocol::ProtocolFrame& frame) {
  const auto* request = std::get_if<protocol::RequestFrame>(&frame);
  if (request == nullptr) return unexpected(RuntimeBridgeError::protocol(std::string(kBridgeRequestFramesOnly)));
  const std::string& id = request->id;
  const std::string_view method = request->method;
  // The method is checked before the params, so an unknown method without params is answered
  // "method_not_found", not "invalid_params".
  if (method != kHello && method != kInvoke && method != kCancel) {
    return refusal(id, "method_not_found", "runtime bridge method is not supported");
  }
  if (!request->params || request->params->is_null()) return invalid_params(id, "request params are required");

  if (method == kHello) {
    auto hello = read_params<runtime::RuntimeBridgeHelloParams>(*request);
    // The error held here is itself a finished refusal response, so returning it makes dispatch
    // succeed with ok false.
    if (!hello) return std::move(hello).error();
    // The comparison is exact; there is no negotiation, but the refusal names the supported
    // protocol.
    if (hello->protocol != runtime::RUNTIME_BRIDGE_PROTOCOL) {
      return refusal(id, "protocol_mismatch", "runtime bridge protocol is not supported",
                     Json::object({{"supported", std::string(runtime::RUNTIME_BRIDGE_PROTOCOL)}}));
    }
    return success_with(
        id, runtime::RuntimeBridgeHelloResult{engine_->project_id(), std::string(runtime::RUNTIME_BRIDGE_PROTOCOL)});
  }
  if (method == kInvoke) {
    auto input = read_params<runtime::InvocationInput>(*request);
    if (!input) return std::move(input).error();
    return invoke(id, std::move(*input));
  }
  auto cancel = read_params<runtime::RuntimeBridgeCancelParams>(*request);
  if (!cancel) return std::move(cancel).error();
  // The handle is not looked up in the tracked set; the engine decides whether it exists. A
  // cancelled handle stays tracked so that a later pump can still deliver its remaining events.
  if (auto cancelled = engine_->cancel(cancel->handle); !cancelled) return runtime_error(id, cancelled.error());
  return success_with(id, runtime::RuntimeBridgeHandleResult{std::move(cancel->handle)});
}

// The handle exists only once the engine has started the work, so tracking comes second. A pump
// that runs in between does not see the handle yet; the events wait in the engine for the next
// pump.
ResponseFrame RuntimeBridge::invoke(const std::string& id, runtime::InvocationInput input) {
  auto started = engine_->start(std::move(input));
  if (!started) return runtime_error(id, started.error());
  const std::string& handle = *started;
  std::optional<ResponseFrame> answered;
  // Begins as a failure, so an exception that escapes the write below leaves it reading as not
  // tracked.
  Result<void, PoisonedLock> tracked = unexpected(PoisonedLock{});
  try {
    tracked = handles_.write([&](std::set<std::string>& handles) {
      handles.insert(handle);
      answered = success_with(id, runtime::RuntimeBridgeHandleResult{handle});
    });
  } catch (const std::exception&) {
    // The lock is poisoned now; the invocation nobody can follow is cancelled below.
  }
  // An untracked invocation would never be pumped, so it is cancelled. The result of that cancel
  // is ignored because the host gets "internal_error" either way.
  if (!tracked || !answered) {
    (void)engine_->cancel(handle);
    return internal_error(id);
  }
  return std::move(*answered);
}

Result<std::vector<std::string>, RuntimeBridgeError> RuntimeBridge::handle_frame(std::string_view encoded_frame) {
  auto frame = protocol::decode_protocol_frame(encoded_frame);
  // Undecodable text yields no request id to answer, so it becomes a bridge error instead of a
  // refusal response.
  if (!frame) return unexpected(RuntimeBridgeError::protocol(std::move(frame).error()));
  WEXO_TRY(ResponseFrame response, dispatch(*frame));
  return encode_all(std::vector<ResponseFrame>{std::move(response)});
}

// ---- Events -------------------------------------------------------------------------------------

Result<std::vector<EventFrame>, RuntimeBridgeError> RuntimeBridge::pump_events() {
  // Held until the function returns. dispatch does not take this mutex, so invokes and cancels can
  // still arrive while a pump is running.
  const std::lock_guard pump(pump_mutex_);
  // Working from a copy frees the set's lock before the engine is called; a handle inserted after
  // this point waits for the next pump.
  auto copied = handles_.read(
      [](const std::set<std::string>& handles) { return std::vector<std::string>(handles.begin(), handles.end()); });
  if (!copied) return unexpected(RuntimeBridgeError::state_unavailable());

  std::vector<EventFrame> frames;
  std::vector<std::string> released;
  for (const std::string& handle : *copied) {
    // Draining comes before polling, so events that arrive between the two are not in this batch.
    // The terminal check further down covers that gap.
    auto events = engine_->drain(handle);
    if (!events) {
      if (!is_not_found(events.error())) return unexpected(RuntimeBridgeError::runtime(events.error()));
      released.push_back(handle);  // evicted or taken by the host: nothing more will come
      continue;
    }
    auto poll = engine_->poll(handle);
    if (!poll) {
      // Without a poll there is no result to attach, so a completed event in this batch goes out
      // without its output.
      if (!is_not_found(poll.error())) return unexpected(RuntimeBridgeError::runtime(poll.error()));
      // Gone between the drain and the poll: deliver what was drained, then forget it.
      WEXO_CHECK(append_frames(frames, handle, *events, std::nullopt));
      released.push_back(handle);
      continue;
    }
    WEXO_TRY(bool terminal_seen, append_frames(frames, handle, *events, poll->result));
    // Unfinished invocations stay tracked, and their next events come with a later pump.
    if (!runtime::is_terminal(poll->state)) continue;
    // For example, the first drain returns only outputDelta, the invocation completes, and the
    // poll reports a terminal state. The second drain then fetches the completed event, which is
    // appended after outputDelta with the polled output. Taking the invocation without this step
    // would lose that event.
    if (!terminal_seen) {
      // It finished between the drain and the poll: its terminal event is pending now.
      auto rest = engine_->drain(handle);
      if (!rest) {
        if (!is_not_found(rest.error())) return unexpected(RuntimeBridgeError::runtime(rest.error()));
        released.push_back(handle);
        continue;
      }
      WEXO_CHECK(append_frames(frames, handle, *rest, poll->result));
    }
    // Taken only after its events are in `frames`. Not found is accepted here, because the
    // invocation being gone from the engine is the aim.
    if (auto taken = engine_->take(handle); !taken && !is_not_found(taken.error())) {
      return unexpected(RuntimeBridgeError::runtime(taken.error()));
    }
    released.push_back(handle);
  }

  if (!released.empty()) {
    auto removed = handles_.write([&](std::set<std::string>& handles) {
      // Erases just the released handles rather than writing the copy back, which would lose any
      // handle that invoke inserted during the pump.
      for (const std::string& handle : released) handles.erase(handle);
    });
    if (!removed) return unexpected(RuntimeBridgeError::state_unavailable());
  }
  return frames;
}

// An empty list means that nothing was pending, not that something failed.
Result<std::vector<std::string>, RuntimeBridgeError> RuntimeBridge::drain_frames() {
  WEXO_TRY(std::vector<EventFrame> frames, pump_events());
  return encode_all(frames);
}

}  // namespace wexo::mobile_ffi
