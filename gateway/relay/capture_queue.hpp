#pragma once
// The optional capture queue of a gateway run (route optimization's capture of real invocations):
// each invocation as it was taken in, how it ended, and which were cancelled. Records never wait for
// room: a full or closed queue loses them.

#include "common/async/channel.hpp"
#include "common/json/value.hpp"
#include "common/uuid.hpp"
#include "gateway/relay/status_observer.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace wexo::gateway {

// An invocation the session took in: what a replay of it needs. Binding and input are the ones the
// provider call gets, shared.
struct CaptureStarted {
  std::uint64_t capture_context = 0;
  Uuid request_id;
  Uuid binding_id;
  std::string agent_name;
  std::string provider_key;  // the provider that serves it live
  std::string capability;
  std::shared_ptr<const Json> binding;
  std::shared_ptr<const Json> input;
  std::uint64_t timeout_ms = 0;
};

struct CaptureOutput {
  std::uint64_t capture_context = 0;
  Uuid request_id;
  std::shared_ptr<const Json> output;  // none for error responses
  InvocationOutcome outcome = InvocationOutcome::completed;
};

struct CaptureCancelled {
  Uuid request_id;
  std::uint64_t capture_context = 0;
};

using CaptureRecord = std::variant<CaptureOutput, CaptureCancelled, CaptureStarted>;
using CaptureQueue = async::Channel<CaptureRecord>;

// The queue and the capture context value given with it.
struct CaptureSink {
  CaptureQueue queue;
  std::uint64_t context = 0;
};

// Queues without waiting: true when queued or when there is no queue; false (dropped) when it is
// full or closed.
template <class T>
bool output_queue_try_send(std::optional<async::Channel<T>> queue, T entry) {
  if (!queue) return true;
  return queue->try_send(std::move(entry)) == async::SendStatus::sent;
}

}  // namespace wexo::gateway
