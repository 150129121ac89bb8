#pragma once
// The fixed names of the Agent Gateway protocol: the two request methods (and the hello's fixed
// request id) and the thirteen event names. Compared byte for byte.

#include <string_view>

namespace wexo::protocol::names {

inline constexpr std::string_view GATEWAY_HELLO = "gateway.hello";  // method, request id and response id
inline constexpr std::string_view AGENT_INVOKE = "agent.invoke";

inline constexpr std::string_view GATEWAY_CHALLENGE = "gateway.challenge";
inline constexpr std::string_view GATEWAY_PAIRING_REQUIRED = "gateway.pairingRequired";
inline constexpr std::string_view GATEWAY_ERROR = "gateway.error";
inline constexpr std::string_view AGENT_CANCEL = "agent.cancel";
inline constexpr std::string_view AGENT_INVOCATION_ACTIVITY_READY = "agent.invocationActivity.ready";
inline constexpr std::string_view AGENT_INVOCATION_ACTIVITY = "agent.invocationActivity";
inline constexpr std::string_view GATEWAY_HEARTBEAT = "gateway.heartbeat";
inline constexpr std::string_view GATEWAY_HEARTBEAT_ACK = "gateway.heartbeatAck";
inline constexpr std::string_view RUNTIME_CONFIG_CHANGED = "runtime.config.changed";
inline constexpr std::string_view RUNTIME_MONITORING_READY = "runtime.monitoring.ready";
inline constexpr std::string_view RUNTIME_HOST_METRICS_READY = "runtime.hostMetrics.ready";
inline constexpr std::string_view RUNTIME_TELEMETRY = "runtime.telemetry";
inline constexpr std::string_view TRACE_APPLICATION_FEEDBACK = "trace.applicationFeedback";

}  // namespace wexo::protocol::names
