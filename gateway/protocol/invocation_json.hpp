#pragma once
// Field tables of the invocation and session records (invocation.hpp) for the JSON record codec.
// Include this only where a record is nested in another record; everyone else goes through
// payload_codec.hpp. Every field is required and the records are strict.

#include <tuple>

#include "common/json/codec.hpp"
#include "common/json/uuid_codec.hpp"
#include "gateway/protocol/invocation.hpp"

namespace wexo::json {

template <>
struct RecordTraits<protocol::InvokeParams> {
  using T = protocol::InvokeParams;
  static constexpr std::string_view name = "InvokeParams";
  static constexpr auto fields = std::tuple{field("channelId", &T::channel_id), field("endpointId", &T::endpoint_id),
                                            field("profileId", &T::profile_id), field("bindingId", &T::binding_id),
                                            field("agentId", &T::agent_id),     field("binding", &T::binding),
                                            field("input", &T::input),          field("timeoutMs", &T::timeout_ms)};
};

template <>
struct RecordTraits<protocol::InvokeResultPayload> {
  using T = protocol::InvokeResultPayload;
  static constexpr std::string_view name = "InvokeResultPayload";
  static constexpr auto fields = std::tuple{field("channelId", &T::channel_id), field("output", &T::output)};
};

template <>
struct RecordTraits<protocol::ResponseErrorDetails> {
  using T = protocol::ResponseErrorDetails;
  static constexpr std::string_view name = "ResponseErrorDetails";
  static constexpr auto fields = std::tuple{field("channelId", &T::channel_id)};
};

template <>
struct RecordTraits<protocol::CancelPayload> {
  using T = protocol::CancelPayload;
  static constexpr std::string_view name = "CancelPayload";
  static constexpr auto fields = std::tuple{field("requestId", &T::request_id), field("channelId", &T::channel_id)};
};

template <>
struct RecordTraits<protocol::InvocationActivityPayload> {
  using T = protocol::InvocationActivityPayload;
  static constexpr std::string_view name = "InvocationActivityPayload";
  static constexpr auto fields = std::tuple{field("requestId", &T::request_id), field("channelId", &T::channel_id)};
};

template <>
struct RecordTraits<protocol::InvocationActivityReadyPayload> {
  static constexpr std::string_view name = "InvocationActivityReadyPayload";
  static constexpr auto fields = std::tuple{};
};

template <>
struct RecordTraits<protocol::RuntimeMonitoringReadyPayload> {
  static constexpr std::string_view name = "RuntimeMonitoringReadyPayload";
  static constexpr auto fields = std::tuple{};
};

template <>
struct RecordTraits<protocol::RuntimeHostMetricsReadyPayload> {
  static constexpr std::string_view name = "RuntimeHostMetricsReadyPayload";
  static constexpr auto fields = std::tuple{};
};

template <>
struct RecordTraits<protocol::HeartbeatPayload> {
  using T = protocol::HeartbeatPayload;
  static constexpr std::string_view name = "HeartbeatPayload";
  static constexpr auto fields = std::tuple{field("sessionId", &T::session_id)};
};

template <>
struct RecordTraits<protocol::ErrorEventPayload> {
  using T = protocol::ErrorEventPayload;
  static constexpr std::string_view name = "ErrorEventPayload";
  static constexpr auto fields = std::tuple{field("code", &T::code), field("message", &T::message)};
};

template <>
struct RecordTraits<protocol::RuntimeConfigChangedPayload> {
  using T = protocol::RuntimeConfigChangedPayload;
  static constexpr std::string_view name = "RuntimeConfigChangedPayload";
  static constexpr auto fields = std::tuple{field("deploymentIds", &T::deployment_ids)};
};

}  // namespace wexo::json
