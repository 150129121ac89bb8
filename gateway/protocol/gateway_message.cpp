// AgentGatewayMessage: the conversions between a message and a frame, and the sender of each kind.

#include "gateway/protocol/gateway_message.hpp"

#include <string>
#include <utility>

#include "common/json/codec.hpp"
#include "common/json/encoder.hpp"
#include "common/json/value.hpp"
#include "gateway/protocol/field_checks.hpp"
#include "gateway/protocol/frame_codec.hpp"
#include "gateway/protocol/invocation_json.hpp"
#include "gateway/protocol/payload_codec.hpp"
#include "gateway/telemetry/telemetry_codec.hpp"

namespace wexo::protocol {
namespace {

// An "agent.invoke" request as the Server writes it, its params read straight into their record
// instead of into a value first (see read_invoke_directly).
struct InvokeRequestText {
  std::string type;
  std::string id;
  std::string method;
  InvokeParams params;
};

// A successful "agent.invoke" response as a gateway writes it, its payload read straight into its
// record (see read_invoke_result_directly).
struct InvokeResultText {
  std::string type;
  std::string id;
  bool ok = false;
  InvokeResultPayload payload;
};

// An "agent.invocationActivity" event as a gateway writes it, its payload read the same way.
struct InvocationActivityText {
  std::string type;
  std::string event;
  InvocationActivityPayload payload;
};

}  // namespace
}  // namespace wexo::protocol

namespace wexo::json {

template <>
struct RecordTraits<protocol::InvokeRequestText> {
  using T = protocol::InvokeRequestText;
  static constexpr std::string_view name = "RequestFrame";
  static constexpr auto fields = std::tuple{field("type", &T::type), field("id", &T::id), field("method", &T::method),
                                            field("params", &T::params)};
};

template <>
struct RecordTraits<protocol::InvokeResultText> {
  using T = protocol::InvokeResultText;
  static constexpr std::string_view name = "ResponseFrame";
  static constexpr auto fields =
      std::tuple{field("type", &T::type), field("id", &T::id), field("ok", &T::ok), field("payload", &T::payload)};
};

template <>
struct RecordTraits<protocol::InvocationActivityText> {
  using T = protocol::InvocationActivityText;
  static constexpr std::string_view name = "EventFrame";
  static constexpr auto fields =
      std::tuple{field("type", &T::type), field("event", &T::event), field("payload", &T::payload)};
};

}  // namespace wexo::json

namespace wexo::protocol {
namespace {

using Message = AgentGatewayMessage;
using Converted = Result<Message, ProtocolError>;

// `head` followed by `tail` (built by appending: GCC 12 misreports operator+ on strings here).
std::string joined(std::string_view head, std::string_view tail) {
  std::string out;
  out.reserve(head.size() + tail.size());
  out.append(head).append(tail);
  return out;
}

// Record -> JSON, for every payload record the messages carry.
template <class Record>
Json to_json(const Record& record) {
  return encode_payload(record);
}
Json to_json(const telemetry::RuntimeTelemetryBatch& batch) { return telemetry::encode_runtime_telemetry_batch(batch); }
Json to_json(const telemetry::ApplicationFeedbackPayload& payload) {
  return telemetry::encode_application_feedback(payload);
}

// The record in a frame member: "<place> is required" when absent, "invalid <place>" when it does
// not decode (the decoder's reason is not reported).
template <class Record>
Result<Record, ProtocolError> from_json(std::string_view place, const std::optional<Json>& value) {
  return decode_payload_at<Record>(place, value);
}
template <class Record, class Decode>
Result<Record, ProtocolError> decoded_at(std::string_view place, const std::optional<Json>& value, Decode decode) {
  if (!value) return unexpected(joined(place, " is required"));
  auto record = decode(*value);
  if (!record) return unexpected(joined("invalid ", place));
  return std::move(record).value();
}
template <>
Result<telemetry::RuntimeTelemetryBatch, ProtocolError> from_json(std::string_view place,
                                                                  const std::optional<Json>& value) {
  return decoded_at<telemetry::RuntimeTelemetryBatch>(place, value, telemetry::decode_runtime_telemetry_batch);
}
template <>
Result<telemetry::ApplicationFeedbackPayload, ProtocolError> from_json(std::string_view place,
                                                                       const std::optional<Json>& value) {
  return decoded_at<telemetry::ApplicationFeedbackPayload>(place, value, telemetry::decode_application_feedback);
}

template <class K>
concept EventKind = requires {
  K::event_name;
};

Result<Uuid, ProtocolError> request_id_of(std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id) return unexpected(std::string("invalid request id"));
  return *id;
}

EventFrame event_frame(std::string_view name, Json payload) {
  EventFrame frame;
  frame.event = std::string(name);
  frame.payload = std::move(payload);
  return frame;
}

ResponseFrame ok_response(std::string id, Json payload) {
  ResponseFrame frame;
  frame.id = std::move(id);
  frame.ok = true;
  frame.payload = std::move(payload);
  return frame;
}

struct FrameBuilder {
  template <EventKind K>
  ProtocolFrame operator()(const K& m) const {
    return event_frame(K::event_name, to_json(m.payload));
  }

  ProtocolFrame operator()(const Message::Hello& m) const {
    RequestFrame frame;
    frame.id = std::string(names::GATEWAY_HELLO);
    frame.method = std::string(names::GATEWAY_HELLO);
    frame.params = to_json(m.params);
    return frame;
  }

  ProtocolFrame operator()(const Message::Welcome& m) const {
    return ok_response(std::string(names::GATEWAY_HELLO), to_json(m.payload));
  }

  ProtocolFrame operator()(const Message::Invoke& m) const {
    RequestFrame frame;
    frame.id = m.request_id.to_string();
    frame.method = std::string(names::AGENT_INVOKE);
    frame.params = to_json(m.params);
    return frame;
  }

  ProtocolFrame operator()(const Message::InvokeResult& m) const {
    return ok_response(m.request_id.to_string(), to_json(m.payload));
  }

  // Validation has made sure that the ids come together.
  ProtocolFrame operator()(const Message::Error& m) const {
    if (!m.request_id || !m.channel_id) {
      return event_frame(names::GATEWAY_ERROR, to_json(ErrorEventPayload{m.code, m.message}));
    }
    ResponseFrame frame;
    frame.id = m.request_id->to_string();
    frame.ok = false;
    frame.error = ErrorShape{.code = m.code,
                             .message = m.message,
                             .details = to_json(ResponseErrorDetails{*m.channel_id}),
                             .retryable = std::nullopt,
                             .retry_after_ms = std::nullopt};
    return frame;
  }
};

Converted from_request(RequestFrame frame) {
  if (frame.method == names::AGENT_INVOKE) {
    WEXO_TRY(Uuid request_id, request_id_of(frame.id));
    WEXO_TRY(InvokeParams params, decode_payload_at<InvokeParams>("agent.invoke params", std::move(frame.params)));
    return Message(Message::Invoke{request_id, std::move(params)});
  }
  if (frame.method == names::GATEWAY_HELLO) {
    WEXO_TRY(HelloParams params, decode_payload_at<HelloParams>("gateway.hello params", std::move(frame.params)));
    return Message(Message::Hello{std::move(params)});
  }
  return unexpected(joined("unsupported agent gateway request method: ", echoed_text(frame.method)));
}

Converted from_hello_response(ResponseFrame frame) {
  if (frame.ok) {
    WEXO_TRY(WelcomePayload welcome,
             decode_payload_at<WelcomePayload>("gateway.hello payload", std::move(frame.payload)));
    return Message(Message::Welcome{std::move(welcome)});
  }
  if (!frame.error) return unexpected(std::string("gateway.hello error is required"));
  return Message(
      Message::Error{std::nullopt, std::nullopt, std::move(frame.error->code), std::move(frame.error->message)});
}

Converted from_invoke_response(ResponseFrame frame) {
  WEXO_TRY(Uuid request_id, request_id_of(frame.id));
  if (frame.ok) {
    WEXO_TRY(InvokeResultPayload result,
             decode_payload_at<InvokeResultPayload>("agent.invoke payload", std::move(frame.payload)));
    return Message(Message::InvokeResult{request_id, std::move(result)});
  }
  if (!frame.error) return unexpected(std::string("response error is required"));
  WEXO_TRY(ResponseErrorDetails details,
           from_json<ResponseErrorDetails>("agent.invoke error details", frame.error->details));
  return Message(
      Message::Error{request_id, details.channel_id, std::move(frame.error->code), std::move(frame.error->message)});
}

Converted from_response(ResponseFrame frame) {
  if (frame.id == names::GATEWAY_HELLO) return from_hello_response(std::move(frame));
  return from_invoke_response(std::move(frame));
}

// The event kind named `frame.event`, found among the kinds from index I on.
template <std::size_t I = 0>
Converted from_event_kind(const EventFrame& frame) {
  if constexpr (I == std::variant_size_v<Message::Kind>) {
    return unexpected(joined("unsupported agent gateway event: ", echoed_text(frame.event)));
  } else {
    using K = std::variant_alternative_t<I, Message::Kind>;
    if constexpr (EventKind<K>) {
      if (frame.event == K::event_name) {
        const std::string place = joined(K::event_name, " payload");
        WEXO_TRY(auto payload, from_json<decltype(K::payload)>(place, frame.payload));
        return Message(K{std::move(payload)});
      }
    }
    return from_event_kind<I + 1>(frame);
  }
}

Converted from_event(const EventFrame& frame) {
  if (frame.event == names::GATEWAY_ERROR) {
    WEXO_TRY(ErrorEventPayload error, from_json<ErrorEventPayload>("gateway.error payload", frame.payload));
    return Message(Message::Error{std::nullopt, std::nullopt, std::move(error.code), std::move(error.message)});
  }
  return from_event_kind(frame);
}

struct SenderOf {
  GatewayMessageSender operator()(const Message::Hello&) const { return GatewayMessageSender::gateway; }
  GatewayMessageSender operator()(const Message::InvokeResult&) const { return GatewayMessageSender::gateway; }
  GatewayMessageSender operator()(const Message::InvocationActivity&) const { return GatewayMessageSender::gateway; }
  GatewayMessageSender operator()(const Message::HeartbeatAck&) const { return GatewayMessageSender::gateway; }
  GatewayMessageSender operator()(const Message::RuntimeTelemetry&) const { return GatewayMessageSender::gateway; }
  GatewayMessageSender operator()(const Message::Error& m) const {
    return m.request_id || m.channel_id ? GatewayMessageSender::gateway : GatewayMessageSender::server;
  }
  template <class K>
  GatewayMessageSender operator()(const K&) const {
    return GatewayMessageSender::server;
  }
};

// The frames a relayed call sends, written straight to text: the bytes into_frame and
// encode_gateway_frame give (the frame's members in its declared order, the payload's sorted by
// name), without the payload built as a value first, which for a result copies its output and for
// a request its binding and input. The frame checks cannot fail on these: the id is a UUID's text,
// the method and the event name constants.
struct DirectFrameWriter {
  json::TextEncoder& e;

  void payload_channel_id(std::uint64_t channel_id) const {
    e.write_key("payload");
    e.begin_object();
    e.write_key("channelId");
    e.write_unsigned(channel_id);
  }

  void operator()(const Message::InvokeResult& m) const {
    e.begin_object();
    e.write_key("type");
    e.write_string("res");
    e.write_key("id");
    e.write_string(m.request_id.to_string());
    e.write_key("ok");
    e.write_bool(true);
    payload_channel_id(m.payload.channel_id);
    e.write_key("output");
    e.write_value(m.payload.output);
    e.end_object();
    e.end_object();
  }

  // The request the Server sends for each relayed call; the params' members sorted by name as the
  // value form sorts them.
  void operator()(const Message::Invoke& m) const {
    const InvokeParams& p = m.params;
    e.begin_object();
    e.write_key("type");
    e.write_string("req");
    e.write_key("id");
    e.write_string(m.request_id.to_string());
    e.write_key("method");
    e.write_string(names::AGENT_INVOKE);
    e.write_key("params");
    e.begin_object();
    e.write_key("agentId");
    e.write_string(p.agent_id);
    e.write_key("binding");
    e.write_value(p.binding);
    e.write_key("bindingId");
    e.write_string(p.binding_id.to_string());
    e.write_key("channelId");
    e.write_unsigned(p.channel_id);
    e.write_key("endpointId");
    e.write_string(p.endpoint_id.to_string());
    e.write_key("input");
    e.write_value(p.input);
    e.write_key("profileId");
    e.write_string(p.profile_id.to_string());
    e.write_key("timeoutMs");
    e.write_unsigned(p.timeout_ms);
    e.end_object();
    e.end_object();
  }

  void operator()(const Message::InvocationActivity& m) const {
    e.begin_object();
    e.write_key("type");
    e.write_string("event");
    e.write_key("event");
    e.write_string(Message::InvocationActivity::event_name);
    payload_channel_id(m.payload.channel_id);
    e.write_key("requestId");
    e.write_string(m.payload.request_id.to_string());
    e.end_object();
    e.end_object();
  }

  // The other kinds go through into_frame (see writes_directly).
  template <class K>
  void operator()(const K&) const {}
};

// What a directly written frame's text starts with room for: an activity event is about 130 bytes,
// a result about 100 beside its output.
constexpr std::size_t kDirectFrameReserve = 512;

bool writes_directly(const Message& message) {
  return message.get_if<Message::InvokeResult>() != nullptr ||
         message.get_if<Message::InvocationActivity>() != nullptr || message.get_if<Message::Invoke>() != nullptr;
}

}  // namespace

GatewayMessageSender AgentGatewayMessage::sender() const noexcept { return std::visit(SenderOf{}, kind_); }

Result<ProtocolFrame, ProtocolError> AgentGatewayMessage::into_frame() const {
  WEXO_CHECK(validate());
  return std::visit(FrameBuilder{}, kind_);
}

Result<AgentGatewayMessage, ProtocolError> AgentGatewayMessage::from_frame(ProtocolFrame frame) {
  Converted message = std::visit(
      [](auto&& part) -> Converted {
        using F = std::remove_cvref_t<decltype(part)>;
        if constexpr (std::is_same_v<F, RequestFrame>) {
          return from_request(std::forward<decltype(part)>(part));
        } else if constexpr (std::is_same_v<F, ResponseFrame>) {
          return from_response(std::forward<decltype(part)>(part));
        } else {
          return from_event(part);
        }
      },
      std::move(frame));
  if (!message) return message;
  WEXO_CHECK(message->validate());
  return message;
}

Result<std::string, ProtocolError> encode_gateway_message(const AgentGatewayMessage& message) {
  if (writes_directly(message)) {
    const auto* invoke = message.get_if<AgentGatewayMessage::Invoke>();
    if (invoke && invoke->checked_but_channel) {
      // Validation checks the channel id first, so a failure here is the one it would report.
      WEXO_CHECK(ensure_channel_id(invoke->params.channel_id));
    } else {
      WEXO_CHECK(message.validate());
    }
    std::string text;
    // Room for a whole activity event or a small result at once, instead of the text growing
    // through 15, 30, 60, ... bytes as its pieces are appended.
    text.reserve(kDirectFrameReserve);
    json::TextEncoder encoder(text);
    std::visit(DirectFrameWriter{encoder}, message.kind());
    return bounded_gateway_frame_text(std::move(text));
  }
  WEXO_TRY(ProtocolFrame frame, message.into_frame());
  return encode_gateway_frame(frame);
}

EncodedMessages encode_gateway_messages(std::span<const AgentGatewayMessage* const> messages) {
  EncodedMessages encoded;
  encoded.texts.reserve(messages.size());
  for (const AgentGatewayMessage* message : messages) {
    auto text = encode_gateway_message(*message);
    if (!text) {
      encoded.error = std::move(text).error();
      break;
    }
    encoded.texts.push_back(std::move(text).value());
  }
  return encoded;
}

namespace {

// Whether the text opens with `head`, an id of 36 characters and `tail`, and goes on after them.
bool opens_with_id(std::string_view text, std::string_view head, std::string_view tail) {
  constexpr std::size_t id_size = 36;
  return text.size() > head.size() + id_size + tail.size() && text.starts_with(head) &&
         text.substr(head.size() + id_size, tail.size()) == tail;
}

// Whether the text opens as DirectFrameWriter writes an invocation request:
// {"type":"req","id":"<36 characters>","method":"agent.invoke","params":
bool opens_as_invoke_request(std::string_view text) {
  return opens_with_id(text, R"({"type":"req","id":")", R"(","method":"agent.invoke","params":)");
}

// The invocation request of a text that opens as the Server writes one, read in one pass with its
// params decoded straight from the text: the message the frame and then its params read as a value
// give, since what this takes (a strict record, no member twice, params that read as the record)
// reads through the frame the same way. Anything it does not take, including every fault, is
// nullopt and left to that path, so that texts and faults stay the ones it gives.
std::optional<Message> read_invoke_directly(std::string_view text) {
  if (text.size() > MAX_PROTOCOL_FRAME_BYTES || !opens_as_invoke_request(text)) return std::nullopt;
  auto request = json::decode_record<InvokeRequestText>(text);
  if (!request || request->type != "req" || request->method != names::AGENT_INVOKE) return std::nullopt;
  auto request_id = Uuid::parse(request->id);
  if (!request_id) return std::nullopt;
  Message message(Message::Invoke{*request_id, std::move(request->params)});
  if (!message.validate_read(text.size())) return std::nullopt;
  return message;
}

// Whether the text opens as DirectFrameWriter writes an invocation result:
// {"type":"res","id":"<36 characters>","ok":true,"payload":
bool opens_as_invoke_result(std::string_view text) {
  return opens_with_id(text, R"({"type":"res","id":")", R"(","ok":true,"payload":)");
}

// The invocation result of a text that opens as a gateway writes one, read in one pass with its
// payload decoded straight from the text, without the payload built as a value first (which for a
// result holds its whole output) and then read as the record. As for read_invoke_directly, what it
// takes (a strict record: no error member, no member twice, a payload that reads as the record)
// reads through the frame to the same message; anything else is nullopt and left to that path.
std::optional<Message> read_invoke_result_directly(std::string_view text) {
  if (text.size() > MAX_PROTOCOL_FRAME_BYTES || !opens_as_invoke_result(text)) return std::nullopt;
  auto response = json::decode_record<InvokeResultText>(text);
  if (!response || response->type != "res" || !response->ok) return std::nullopt;
  auto request_id = Uuid::parse(response->id);
  if (!request_id) return std::nullopt;
  Message message(Message::InvokeResult{*request_id, std::move(response->payload)});
  if (!message.validate_read(text.size())) return std::nullopt;
  return message;
}

// {"type":"event","event":"agent.invocationActivity","payload":
bool opens_as_invocation_activity(std::string_view text) {
  constexpr std::string_view head = R"({"type":"event","event":"agent.invocationActivity","payload":)";
  return text.size() > head.size() && text.starts_with(head);
}

// An invocation activity event read the same way (its frame members seq and stateVersion, which
// the event ignores, are left to the frame's path with everything else).
std::optional<Message> read_invocation_activity_directly(std::string_view text) {
  if (text.size() > MAX_PROTOCOL_FRAME_BYTES || !opens_as_invocation_activity(text)) return std::nullopt;
  auto event = json::decode_record<InvocationActivityText>(text);
  if (!event || event->type != "event" || event->event != names::AGENT_INVOCATION_ACTIVITY) return std::nullopt;
  Message message(Message::InvocationActivity{std::move(event->payload)});
  if (!message.validate()) return std::nullopt;
  return message;
}

}  // namespace

Result<AgentGatewayMessage, ProtocolError> decode_gateway_message(std::string_view text) {
  if (auto result = read_invoke_result_directly(text)) return std::move(*result);
  if (auto activity = read_invocation_activity_directly(text)) return std::move(*activity);
  if (auto invoke = read_invoke_directly(text)) return std::move(*invoke);
  WEXO_TRY(ProtocolFrame frame, decode_gateway_frame(text));
  return AgentGatewayMessage::from_frame(std::move(frame));
}

}  // namespace wexo::protocol
