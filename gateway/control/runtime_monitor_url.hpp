#pragma once
// Where the monitor client finds a Server's monitor stream.

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/url/url.hpp"

namespace wexo::control {

// The path of the Server's monitor stream.
inline constexpr std::string_view RUNTIME_MONITOR_PATH = "/v1/runtime-monitor/connect";

// The monitor stream of the Server at `server_address` (trimmed of white space): https becomes wss,
// http becomes ws, the path becomes RUNTIME_MONITOR_PATH; host, port, user information and query
// stay. Errors: "server address is invalid: <parser's description>", "server address scheme <scheme>
// is not supported", "server address scheme could not be converted".
Result<Url, std::string> runtime_monitor_url(std::string_view server_address);

}  // namespace wexo::control
