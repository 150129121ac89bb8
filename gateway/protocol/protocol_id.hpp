#pragma once
// The id of the Agent Gateway protocol, sent in the hello and fixed as the first line of the
// machine-proof text.

#include <string_view>

namespace wexo::protocol {

inline constexpr std::string_view WEXO_AGENT_GATEWAY_PROTOCOL = "wexo.agent-gateway/1";

}  // namespace wexo::protocol
