#pragma once
// The five stateless functions of the library: connection defaults, a new gateway machine identity,
// the Agent Gateway WebSocket URL of a Server address, and the OpenClaw Gateway address check and
// health probe. Each returns its lowered result or the failure its exported function reports.

#include <string>

#include "mobile-ffi/boundary/call_boundary.hpp"

namespace wexo::mobile_ffi {

inline constexpr std::string_view kDefaultServerUrl = "http://127.0.0.1:6790";
inline constexpr std::string_view kDefaultOpenClawUrl = "http://127.0.0.1:18789";

// WexoRuntimeConfig.
CallResult<ByteBuffer> default_wexo_runtime_config();
// WexoGeneratedGatewayIdentity, or Runtime "could not generate Gateway machine identity".
CallResult<ByteBuffer> generate_wexo_gateway_identity();
// The bare URL text, or InvalidConfig with the address rule's message.
CallResult<ByteBuffer> wexo_agent_gateway_websocket_url(const std::string& server_url);
// WexoOpenClawEndpoint, or InvalidConfig with the local OpenClaw address rule's message.
CallResult<ByteBuffer> parse_wexo_openclaw_endpoint(const std::string& openclaw_url);
// WexoOpenClawProbeReport; the check runs on an event loop private to the call, on this thread.
CallResult<ByteBuffer> probe_wexo_openclaw_gateway(const std::string& openclaw_url);

}  // namespace wexo::mobile_ffi
