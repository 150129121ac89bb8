#pragma once
// JSON value <-> payload record, for the records of handshake.hpp and invocation.hpp. The records'
// field tables are in handshake_json.hpp and invocation_json.hpp (include those to nest a record in
// another record); this header keeps the codec's templates out of the callers.
//
//   Json params = encode_payload(hello);                       // an object, members sorted by name
//   auto hello = decode_payload<HelloParams>(params);          // or the decoder's explanation
//   auto beat = decode_payload_at<HeartbeatPayload>("gateway.heartbeat payload", frame.payload);
//
// A record read from a value sees a member repeated in the text once, with its last value; an array
// with too many elements is "invalid length N, expected fewer elements in array".

#include <optional>
#include <string_view>

#include "common/json/error.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "gateway/protocol/frame.hpp"
#include "gateway/protocol/handshake.hpp"
#include "gateway/protocol/invocation.hpp"

namespace wexo::protocol {

// Record -> JSON object. Cannot fail.
template <class Record>
Json encode_payload(const Record& record);

// JSON value -> record. The explanation stays inside the protocol layer: callers report the place
// instead (see decode_payload_at).
template <class Record>
Result<Record, json::JsonError> decode_payload(const Json& value);
// The same, moving strings and free-form members out of `value`.
template <class Record>
Result<Record, json::JsonError> decode_payload(Json&& value);

// The record carried in a frame member: an absent member is "<place> is required", one that does not
// decode is "invalid <place>".
template <class Record>
Result<Record, ProtocolError> decode_payload_at(std::string_view place, const std::optional<Json>& value);
// The same from a member the caller gives up (a frame it owns), which is taken apart.
template <class Record>
Result<Record, ProtocolError> decode_payload_at(std::string_view place, std::optional<Json>&& value);

// The payload of "gateway.heartbeat" or "gateway.heartbeatAck"; `place` is "gateway.heartbeat
// payload" or "gateway.heartbeatAck payload".
Result<HeartbeatPayload, ProtocolError> decode_heartbeat_payload(std::string_view place,
                                                                 const std::optional<Json>& payload);

// Every payload record; the function templates above are instantiated for these types only.
#define WEXO_PROTOCOL_PAYLOAD_RECORDS(X) \
  X(ChallengePayload)                    \
  X(AgentDescriptor)                     \
  X(GatewayMachineProof)                 \
  X(GatewayHelloAuth)                    \
  X(HelloParams)                         \
  X(GatewayWelcomeAuth)                  \
  X(WelcomePayload)                      \
  X(PairingRequiredPayload)              \
  X(InvokeParams)                        \
  X(InvokeResultPayload)                 \
  X(ResponseErrorDetails)                \
  X(CancelPayload)                       \
  X(InvocationActivityPayload)           \
  X(InvocationActivityReadyPayload)      \
  X(RuntimeMonitoringReadyPayload)       \
  X(RuntimeHostMetricsReadyPayload)      \
  X(HeartbeatPayload)                    \
  X(ErrorEventPayload)                   \
  X(RuntimeConfigChangedPayload)

#define WEXO_PROTOCOL_DECLARE_PAYLOAD(Record)                                          \
  extern template Json encode_payload<Record>(const Record&);                          \
  extern template Result<Record, json::JsonError> decode_payload<Record>(const Json&); \
  extern template Result<Record, ProtocolError> decode_payload_at<Record>(std::string_view, const std::optional<Json>&);
WEXO_PROTOCOL_PAYLOAD_RECORDS(WEXO_PROTOCOL_DECLARE_PAYLOAD)
#undef WEXO_PROTOCOL_DECLARE_PAYLOAD

}  // namespace wexo::protocol
