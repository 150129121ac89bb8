#pragma once
// What the gateway puts into its hello: the follow-up it presents, the capabilities it offers and
// the metadata object describing it.

#include "common/json/value.hpp"
#include "gateway/relay/relay_session_config.hpp"
#include "gateway/session/session_record.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::gateway {

inline constexpr std::string_view GATEWAY_ADAPTER = "wexo";
inline constexpr std::string_view GATEWAY_VERSION = "0.1.12";

// The configured follow-up, else the fallback follow-up, else the waiting pairing's request id.
std::optional<std::string> hello_follow_up(const RelaySessionConfig& config, const GatewaySessionRecord& record);

// The five fixed capabilities, and the two of the live monitor when a monitor link is configured.
std::vector<std::string> hello_features(bool live_monitor);

// The gateway metadata's members (when it is an object) with "adapter", "features", "providers"
// (key and type of each provider, in order) and "version" set over them.
Json hello_metadata(const RelaySessionConfig& config);

}  // namespace wexo::gateway
