#pragma once
// Live events the Server streams to monitor clients over /v1/runtime-monitor/connect, one JSON text
// frame each. ServerMonitorEvent is internally tagged by "type" (camelCase variant names); the
// variants' own members are snake_case, the records nested in them keep their camelCase keys.
// Unknown members are skipped everywhere. The "type" member may stand anywhere in the object; the
// array form ["gatewayEnrolled", "gw-1", "<uuid>"] reads too. Written (by the Server) with "type"
// first, then the variant's members in declared order.

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/error.hpp"
#include "common/json/uuid_codec.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/protocol/handshake_json.hpp"
#include "gateway/telemetry/telemetry_json.hpp"

namespace wexo::control {

// One connected gateway and its agents (camelCase keys).
struct GatewayMonitorSnapshot {
  std::string gateway_id;  // `gatewayId`
  std::vector<protocol::AgentDescriptor> agents;
};

struct MonitorSnapshot {  // "snapshot"
  std::vector<GatewayMonitorSnapshot> gateways;
};
struct MonitorGatewayConnected {  // "gatewayConnected"
  std::string gateway_id;         // `gateway_id`
  std::vector<protocol::AgentDescriptor> agents;
};
struct MonitorGatewayDisconnected {  // "gatewayDisconnected"
  std::string gateway_id;
};
struct MonitorGatewayEnrolled {  // "gatewayEnrolled"
  std::string gateway_id;
  Uuid enrollment_id;  // `enrollment_id`
};
struct MonitorRuntimeTelemetry {  // "runtimeTelemetry"
  std::string gateway_id;
  telemetry::RuntimeTelemetryBatch batch;
};

using ServerMonitorEvent = std::variant<MonitorSnapshot, MonitorGatewayConnected, MonitorGatewayDisconnected,
                                        MonitorGatewayEnrolled, MonitorRuntimeTelemetry>;

// One frame's text: exactly one event, only whitespace around it. Pure; callable from any thread.
// Errors carry the reader's message and position ("unknown variant `GatewayConnected`, expected one
// of `snapshot`, ...", "missing field `type`", "trailing characters", ...).
Result<ServerMonitorEvent, json::JsonError> parse_server_monitor_event(std::string_view text);

// The event as the Server writes it.
std::string encode_server_monitor_event(const ServerMonitorEvent& event);

}  // namespace wexo::control

namespace wexo::json {

template <>
struct RecordTraits<control::GatewayMonitorSnapshot> {
  using T = control::GatewayMonitorSnapshot;
  static constexpr std::string_view name = "GatewayMonitorSnapshot";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("gatewayId", &T::gateway_id), field("agents", &T::agents)};
};

// The variants' names in the texts of their length errors: "struct variant ServerMonitorEvent::X".
template <>
struct RecordTraits<control::MonitorSnapshot> {
  using T = control::MonitorSnapshot;
  static constexpr std::string_view name = "variant ServerMonitorEvent::Snapshot";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("gateways", &T::gateways)};
};

template <>
struct RecordTraits<control::MonitorGatewayConnected> {
  using T = control::MonitorGatewayConnected;
  static constexpr std::string_view name = "variant ServerMonitorEvent::GatewayConnected";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("gateway_id", &T::gateway_id), field("agents", &T::agents)};
};

template <>
struct RecordTraits<control::MonitorGatewayDisconnected> {
  using T = control::MonitorGatewayDisconnected;
  static constexpr std::string_view name = "variant ServerMonitorEvent::GatewayDisconnected";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("gateway_id", &T::gateway_id)};
};

template <>
struct RecordTraits<control::MonitorGatewayEnrolled> {
  using T = control::MonitorGatewayEnrolled;
  static constexpr std::string_view name = "variant ServerMonitorEvent::GatewayEnrolled";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::tuple{field("gateway_id", &T::gateway_id), field("enrollment_id", &T::enrollment_id)};
};

template <>
struct RecordTraits<control::MonitorRuntimeTelemetry> {
  using T = control::MonitorRuntimeTelemetry;
  static constexpr std::string_view name = "variant ServerMonitorEvent::RuntimeTelemetry";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("gateway_id", &T::gateway_id), field("batch", &T::batch)};
};

template <>
struct TaggedTraits<control::ServerMonitorEvent> {
  static constexpr std::string_view name = "ServerMonitorEvent";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 5> words = {"snapshot", "gatewayConnected", "gatewayDisconnected",
                                                            "gatewayEnrolled", "runtimeTelemetry"};
};

}  // namespace wexo::json
