#pragma once
// The closed set of messages of `wexo.agent-gateway/1`, and the two conversions between a message
// and a frame. Both ends run the same code:
//
//   sending:    auto text = encode_gateway_message(message);     // into_frame + encode_gateway_frame
//   receiving:  auto message = decode_gateway_message(text);     // decode_gateway_frame + from_frame
//               if (auto* invoke = message->get_if<AgentGatewayMessage::Invoke>()) ...
//
// The conversions keep no state and accept any message at any time; which end may send which kind
// (sender()) and in which order is for the two ends of the link to enforce. Every fault is one
// text, with no code or prefix; validation texts pass through unchanged.
//
// Frames by kind (the event kinds carry their name as `event_name`):
//   Challenge                  event "gateway.challenge"              Server
//   Hello                      request "gateway.hello", id "gateway.hello"   gateway
//   Welcome                    response id "gateway.hello", ok        Server
//   PairingRequired            event "gateway.pairingRequired"        Server
//   Invoke                     request "agent.invoke", id = request id   Server
//   InvokeResult               response id = request id, ok           gateway
//   Error with both ids        response id = request id, not ok, error.details {"channelId":N}   gateway
//   Error with neither id      event "gateway.error"                  Server
//   Cancel, InvocationActivityReady, InvocationActivity, Heartbeat, HeartbeatAck,
//   RuntimeConfigChanged, RuntimeMonitoringReady, RuntimeHostMetricsReady, RuntimeTelemetry,
//   TraceApplicationFeedback   events named in message_names.hpp
//
// A request id is written as 36 lowercase characters with hyphens and read from any form that
// Uuid::parse takes. A response whose id is not exactly "gateway.hello" answers an invocation.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/protocol/frame.hpp"
#include "gateway/protocol/handshake.hpp"
#include "gateway/protocol/invocation.hpp"
#include "gateway/protocol/message_names.hpp"
#include "gateway/telemetry/telemetry_records.hpp"

namespace wexo::protocol {

// Which end of the link sends a kind of message.
enum class GatewayMessageSender : std::uint8_t { server, gateway };

class AgentGatewayMessage {
 public:
  struct Challenge {
    static constexpr std::string_view event_name = names::GATEWAY_CHALLENGE;
    ChallengePayload payload;
  };
  struct Hello {
    HelloParams params;
  };
  struct Welcome {
    WelcomePayload payload;
  };
  struct PairingRequired {
    static constexpr std::string_view event_name = names::GATEWAY_PAIRING_REQUIRED;
    PairingRequiredPayload payload;
  };
  struct Invoke {
    Uuid request_id;
    InvokeParams params;
    // Set by a sender that had validate() pass on this request with another channel id and changed
    // nothing else since (the Server checks a relayed call before its relay opens): encoding it
    // checks the channel id alone. Never sent or read.
    bool checked_but_channel = false;
  };
  struct InvokeResult {
    Uuid request_id;
    InvokeResultPayload payload;
  };
  // The failure of one invocation (both ids) or of the whole session (neither id); exactly one id
  // is refused by validation.
  struct Error {
    std::optional<Uuid> request_id;
    std::optional<std::uint64_t> channel_id;
    std::string code;  // 1 to 64 bytes of A-Z, 0-9 and "_"
    std::string message;
  };
  struct Cancel {
    static constexpr std::string_view event_name = names::AGENT_CANCEL;
    CancelPayload payload;
  };
  struct InvocationActivityReady {
    static constexpr std::string_view event_name = names::AGENT_INVOCATION_ACTIVITY_READY;
    InvocationActivityReadyPayload payload;
  };
  struct InvocationActivity {
    static constexpr std::string_view event_name = names::AGENT_INVOCATION_ACTIVITY;
    InvocationActivityPayload payload;
  };
  struct Heartbeat {
    static constexpr std::string_view event_name = names::GATEWAY_HEARTBEAT;
    HeartbeatPayload payload;
  };
  struct HeartbeatAck {
    static constexpr std::string_view event_name = names::GATEWAY_HEARTBEAT_ACK;
    HeartbeatPayload payload;
  };
  struct RuntimeConfigChanged {
    static constexpr std::string_view event_name = names::RUNTIME_CONFIG_CHANGED;
    RuntimeConfigChangedPayload payload;
  };
  struct RuntimeMonitoringReady {
    static constexpr std::string_view event_name = names::RUNTIME_MONITORING_READY;
    RuntimeMonitoringReadyPayload payload;
  };
  struct RuntimeHostMetricsReady {
    static constexpr std::string_view event_name = names::RUNTIME_HOST_METRICS_READY;
    RuntimeHostMetricsReadyPayload payload;
  };
  struct RuntimeTelemetry {
    static constexpr std::string_view event_name = names::RUNTIME_TELEMETRY;
    telemetry::RuntimeTelemetryBatch payload;
  };
  struct TraceApplicationFeedback {
    static constexpr std::string_view event_name = names::TRACE_APPLICATION_FEEDBACK;
    telemetry::ApplicationFeedbackPayload payload;
  };

  // The seventeen kinds, in this order.
  using Kind =
      std::variant<Challenge, Hello, Welcome, PairingRequired, Invoke, InvokeResult, Error, Cancel,
                   InvocationActivityReady, InvocationActivity, Heartbeat, HeartbeatAck, RuntimeConfigChanged,
                   RuntimeMonitoringReady, RuntimeHostMetricsReady, RuntimeTelemetry, TraceApplicationFeedback>;

  template <class K>
  requires std::is_constructible_v<Kind, K&&> &&
      (!std::is_same_v<std::remove_cvref_t<K>, AgentGatewayMessage>)AgentGatewayMessage(K&& kind)
      : kind_(std::forward<K>(kind)) {}  // NOLINT: implicit by design

  const Kind& kind() const noexcept { return kind_; }
  Kind& kind() noexcept { return kind_; }
  template <class K>
  const K* get_if() const noexcept {
    return std::get_if<K>(&kind_);
  }
  template <class K>
  K* get_if() noexcept {
    return std::get_if<K>(&kind_);
  }

  // The end that sends this message: an Error with ids is the gateway's failed response, one
  // without is the Server's "gateway.error" event.
  GatewayMessageSender sender() const noexcept;

  // The limits every message must meet, in a fixed order; the text of the first failed check.
  // Run by both conversions; changes nothing.
  Result<void, ProtocolError> validate() const;
  // validate() for a message whose JSON values (an invocation's binding and input, a result's
  // output) were all read just now from one text of `text_bytes` bytes: a value that text is too
  // short to bring to its limit is not walked again (json::read_value_fits). The result is
  // validate()'s.
  Result<void, ProtocolError> validate_read(std::size_t text_bytes) const;

  // Validates, then builds the frame. Payload members reach the wire sorted by name; events never
  // carry `seq` or `stateVersion`.
  Result<ProtocolFrame, ProtocolError> into_frame() const;

  // The message a frame carries, validated. Unknown methods and event names, ids that are not
  // UUIDs (besides the hello's), missing or undecodable payloads are refused with a text naming the
  // part ("agent.cancel payload is required", "invalid gateway.hello params"), not the reason.
  static Result<AgentGatewayMessage, ProtocolError> from_frame(ProtocolFrame frame);

 private:
  Kind kind_;
};

// The text of a message's frame: AgentGatewayMessage::into_frame, then encode_gateway_frame.
Result<std::string, ProtocolError> encode_gateway_message(const AgentGatewayMessage& message);

// The texts of messages written together, in order, up to the first that cannot be encoded, whose
// fault is `error`.
struct EncodedMessages {
  std::vector<std::string> texts;
  std::optional<ProtocolError> error;
};
EncodedMessages encode_gateway_messages(std::span<const AgentGatewayMessage* const> messages);

// The message of a received text: decode_gateway_frame, then AgentGatewayMessage::from_frame. The
// first failure of either is the result, its text unchanged.
Result<AgentGatewayMessage, ProtocolError> decode_gateway_message(std::string_view text);

}  // namespace wexo::protocol
