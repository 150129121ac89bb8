#pragma once
// The payload records of invocations and of the session's own traffic:
//
//   "agent.invoke" request params              InvokeParams            (Server)
//   its successful response payload            InvokeResultPayload     (gateway)
//   `details` of its failed response's error   ResponseErrorDetails    (gateway)
//   "agent.cancel"                             CancelPayload           (Server)
//   "agent.invocationActivity"                 InvocationActivityPayload (gateway)
//   "agent.invocationActivity.ready"           InvocationActivityReadyPayload (Server)
//   "runtime.monitoring.ready"                 RuntimeMonitoringReadyPayload  (Server)
//   "runtime.hostMetrics.ready"                RuntimeHostMetricsReadyPayload (Server)
//   "gateway.heartbeat", "gateway.heartbeatAck" HeartbeatPayload
//   "gateway.error"                            ErrorEventPayload       (Server)
//   "runtime.config.changed"                   RuntimeConfigChangedPayload (Server)
//
// Every record is strict and every member required (a JSON-value member may hold null); the array
// form must hold exactly one element per field. Encoding and decoding are in payload_codec.hpp.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json/value.hpp"
#include "common/uuid.hpp"

namespace wexo::protocol {

// The longest base64 text of a binary input (12,582,912 bytes). The rest of its wrapper, the
// metadata included, may add MAX_BINARY_INPUT_WRAPPER_BYTES of compact JSON: a frame of the largest
// binary input stays within what the gateway's session socket reads.
inline constexpr std::size_t MAX_RELAY_BINARY_INPUT_CHARS = 16'777'216;
inline constexpr std::size_t MAX_BINARY_INPUT_WRAPPER_BYTES = 65'536;

// Written with its members sorted by name: agentId, binding, bindingId, channelId, endpointId,
// input, profileId, timeoutMs.
struct InvokeParams {
  std::uint64_t channel_id = 0;  // `channelId`, never 0
  Uuid endpoint_id;              // `endpointId`
  Uuid profile_id;               // `profileId`
  Uuid binding_id;               // `bindingId`
  std::string agent_id;          // `agentId`
  Json binding;                  // the bound capability's gateway configuration
  Json input;                    // JSON data, or {"_wexoBinary":{"data","encoding":"base64","metadata"}}
  std::uint64_t timeout_ms = 0;  // `timeoutMs`
};

struct InvokeResultPayload {
  std::uint64_t channel_id = 0;  // `channelId`
  Json output;
};

struct ResponseErrorDetails {
  std::uint64_t channel_id = 0;  // `channelId`
};

struct CancelPayload {
  Uuid request_id;               // `requestId`
  std::uint64_t channel_id = 0;  // `channelId`
};

struct InvocationActivityPayload {
  Uuid request_id;               // `requestId`
  std::uint64_t channel_id = 0;  // `channelId`
};

// Records without fields: written as {}, read from {} or [].
struct InvocationActivityReadyPayload {};
struct RuntimeMonitoringReadyPayload {};
struct RuntimeHostMetricsReadyPayload {};

struct HeartbeatPayload {
  Uuid session_id;  // `sessionId`
};

struct ErrorEventPayload {
  std::string code;
  std::string message;
};

struct RuntimeConfigChangedPayload {
  std::vector<Uuid> deployment_ids;  // `deploymentIds`
};

}  // namespace wexo::protocol
