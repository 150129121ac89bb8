#pragma once
// Two small checks of provider addresses the gateway command uses.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wexo::gateway {

// Whether the URL (trimmed) names this machine's loopback interface: host "localhost" in any
// letter case, an IPv4 address in 127.0.0.0/8 or ::1. Text that is no URL, or has no host: false.
bool is_loopback_url(std::string_view url);

// A port of the local OpenClaw Gateway URL: an optional "+" and decimal digits up to 65535 (leading
// zeros allowed, 0 passes). Anything else: "invalid OpenClaw Gateway port: " and the number
// reader's reason ("invalid digit found in string", "cannot parse integer from empty string",
// "number too large to fit in target type").
Result<std::uint16_t, std::string> parse_port_number(std::string_view text);

}  // namespace wexo::gateway
