#pragma once
// A valid message of every kind, for the message validation and conversion tests. Each sample sits
// inside the limits with room on both sides, so a test changes one field to reach a limit.

#include <string>
#include <string_view>
#include <vector>

#include "common/uuid.hpp"
#include "gateway/protocol/gateway_message.hpp"
#include "gateway/protocol/protocol_id.hpp"
#include "tests/gateway/telemetry/telemetry_test_support.hpp"

namespace wexo::protocol::message_samples {

using Message = AgentGatewayMessage;

inline Uuid id(std::string_view text) { return Uuid::parse(text).value(); }

inline const Uuid kRequest = id("8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21");
inline const Uuid kSession = id("8f14e45f-ceea-467f-a4b2-3b7e0a5c9d22");
inline const Uuid kOther = id("8f14e45f-ceea-467f-a4b2-3b7e0a5c9d23");

// `count` bytes of `c`.
inline std::string bytes(std::size_t count, char c = 'a') { return std::string(count, c); }

// A JSON object {"data":"xx..."} whose compact text is exactly `total` bytes (at least 11). The
// string has room for one more byte, so a test can pass the limit without a copy.
inline Json object_of_size(std::size_t total) {
  std::string data;
  data.reserve(total - 10);
  data.assign(total - 11, 'x');
  Json value = Json::object();
  value["data"] = std::move(data);
  return value;
}

template <class K>
K sample();

template <>
inline Message::Challenge sample() {
  return {.payload = {.nonce = bytes(64, 'f'),
                      .timestamp = 1765929600000,
                      .audience = "wss://wexo.example/v1/agent-gateway/connect"}};
}

template <>
inline Message::Hello sample() {
  HelloParams hello;
  hello.protocol = std::string(WEXO_AGENT_GATEWAY_PROTOCOL);
  hello.resume_session_id = kSession;
  hello.agents = {AgentDescriptor{.id = "agent-1", .name = "Agent One", .metadata = Json::object({{"tier", "a"}})}};
  hello.metadata = Json::object({{"os", "linux"}});
  hello.machine = {.id = "machine-1", .public_key = bytes(43, 'K'), .signature = bytes(86, 'S'), .signed_at = 17};
  hello.auth.device_token = bytes(64, 't');
  hello.followup = bytes(32, 'f');
  return {.params = std::move(hello)};
}

template <>
inline Message::Welcome sample() {
  return {.payload = {.gateway_id = "gw-1",
                      .connection_id = kOther,
                      .session_id = kSession,
                      .heartbeat_interval_ms = 15000,
                      .resumed = false,
                      .auth = GatewayWelcomeAuth{
                          .device_token = bytes(64, 'T'), .generation = 2, .expires_at = "2027-01-01T00:00:00+00:00"}}};
}

template <>
inline Message::PairingRequired sample() {
  return {.payload = {.request_id = kRequest,
                      .auth_url = "https://wexo.example/pair?code=1",
                      .retryable = true,
                      .recommended_next_step = "open_auth_url",
                      .retry_after_ms = 5000}};
}

template <>
inline Message::Invoke sample() {
  return {.request_id = kRequest,
          .params = {.channel_id = 7,
                     .endpoint_id = kOther,
                     .profile_id = kSession,
                     .binding_id = kRequest,
                     .agent_id = "agent-1",
                     .binding = Json::object({{"providerKey", "k"}}),
                     .input = Json::object({{"q", "hello"}}),
                     .timeout_ms = 30000}};
}

template <>
inline Message::InvokeResult sample() {
  return {.request_id = kRequest, .payload = {.channel_id = 7, .output = Json::object({{"a", "hi"}})}};
}

// The failure of one invocation (the response form).
template <>
inline Message::Error sample() {
  return {.request_id = kRequest, .channel_id = 7, .code = "INVALID_REQUEST", .message = "input is not valid"};
}

inline Message::Error session_error() {
  return {.request_id = std::nullopt, .channel_id = std::nullopt, .code = "SESSION_REPLACED", .message = "replaced"};
}

template <>
inline Message::Cancel sample() {
  return {.payload = {.request_id = kRequest, .channel_id = 7}};
}

template <>
inline Message::InvocationActivityReady sample() {
  return {};
}

template <>
inline Message::InvocationActivity sample() {
  return {.payload = {.request_id = kRequest, .channel_id = 7}};
}

template <>
inline Message::Heartbeat sample() {
  return {.payload = {.session_id = kSession}};
}

template <>
inline Message::HeartbeatAck sample() {
  return {.payload = {.session_id = kSession}};
}

template <>
inline Message::RuntimeConfigChanged sample() {
  return {.payload = {.deployment_ids = {kRequest, kOther}}};
}

template <>
inline Message::RuntimeMonitoringReady sample() {
  return {};
}

template <>
inline Message::RuntimeHostMetricsReady sample() {
  return {};
}

template <>
inline Message::RuntimeTelemetry sample() {
  return {.payload = telemetry::testing::valid_runtime_telemetry_batch()};
}

template <>
inline Message::TraceApplicationFeedback sample() {
  return {.payload = {.request_id = kRequest,
                      .observation_id = kOther,
                      .start_offset_ms = 10,
                      .end_offset_ms = 20,
                      .feedback = {.event = telemetry::ApplicationFeedbackEvent::output_accepted,
                                   .outcome = telemetry::ApplicationFeedbackOutcome::pass,
                                   .message = "looks right",
                                   .path = "/choices/0"}}};
}

// `sample<K>()` after `change`.
template <class K, class Change>
Message altered(Change change) {
  K kind = sample<K>();
  change(kind);
  return kind;
}

// One valid message of each of the seventeen kinds, in declaration order, then the session form of
// Error.
inline std::vector<Message> every_kind() {
  return {sample<Message::Challenge>(),
          sample<Message::Hello>(),
          sample<Message::Welcome>(),
          sample<Message::PairingRequired>(),
          sample<Message::Invoke>(),
          sample<Message::InvokeResult>(),
          sample<Message::Error>(),
          sample<Message::Cancel>(),
          sample<Message::InvocationActivityReady>(),
          sample<Message::InvocationActivity>(),
          sample<Message::Heartbeat>(),
          sample<Message::HeartbeatAck>(),
          sample<Message::RuntimeConfigChanged>(),
          sample<Message::RuntimeMonitoringReady>(),
          sample<Message::RuntimeHostMetricsReady>(),
          sample<Message::RuntimeTelemetry>(),
          sample<Message::TraceApplicationFeedback>(),
          session_error()};
}

}  // namespace wexo::protocol::message_samples
