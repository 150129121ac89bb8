#pragma once
// The small texts the OpenClaw RPC clients share: the WebSocket address, the cleaning of the
// gateway's error messages, the device-pairing instruction and the reading of a tool result.
//
//   connect_websocket(openclaw_ws_url({"::1", 18789}))              // "ws://[::1]:18789/"
//   std::string message = sanitize_rpc_error_message(raw);           // may be empty
//   WEXO_TRY(Json output, tools_invoke_output(result));

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "gateway/openclaw/local_endpoint.hpp"

namespace wexo::openclaw {

inline constexpr std::size_t kMaxRpcErrorMessageChars = 512;
inline constexpr std::string_view kRequestRejected = "request was rejected";
inline constexpr std::string_view kToolInvocationRejected = "tool invocation was rejected";

// "ws://" host ":" port "/", the host in square brackets when it holds a ":".
std::string openclaw_ws_url(const OpenClawEndpoint& endpoint);

// Drops control characters (U+0000-U+001F, U+007F-U+009F), keeps at most 512 characters of what
// is left (later ones are not looked at), then trims white space. May return "".
std::string sanitize_rpc_error_message(std::string_view text);

// The failure text of a "connect" refused with code "PAIRING_REQUIRED": the approval instruction
// when "/error/details/requestId" is a usable id (trimmed: 1 to 128 bytes of ASCII letters, digits,
// "-", ".", ":", "_", starting with a letter or digit), else "OpenClaw connect failed: " + message.
std::string openclaw_connect_error_message(const Json& frame, std::string_view message);

// The "output" of a tool invocation result whose "ok" is the boolean true (null without one), else
// "OpenClaw tools.invoke failed: " and the cleaned "/error/message" or kToolInvocationRejected.
Result<Json, std::string> tools_invoke_output(const Json& result);

}  // namespace wexo::openclaw
