#pragma once
// --status and --doctor: what the configuration says about the Server and the Agent Gateway, and
// for an Agent Gateway on this machine its own section (gateway_reports.hpp). Nothing is started.
// Lines go to standard output; an error ends a report after the lines already written and is
// returned for the program to print.

#include <string>

#include "cli/config/runtime_config.hpp"
#include "common/async/awaitable.hpp"
#include "common/result.hpp"

namespace wexo::cli {

enum class GatewayPlacement { NotConfigured, Local, Remote };

// Absent gateway.address: not configured; else validate_gateway_address and
// parse_component_address (their error texts), a socket address of this machine being local.
Result<GatewayPlacement, std::string> gateway_placement(const RuntimeConfig& config);

// "Wexo runtime", "Configuration: <path>", "Profile: <name>" with a profile, then (after the
// placement is known) "Server: configured|not configured", "Agent Gateway: configured|not
// configured"; a gateway elsewhere adds "Agent Gateway location: remote (<address>)", a local one
// its status section.
asio::awaitable<Result<void, std::string>> print_runtime_status(const LoadedConfig& loaded);

// "Wexo runtime doctor", the configuration lines, then "Agent Gateway: not configured", "Agent
// Gateway: remote (<address>)", or the local gateway's doctor section. No Server line.
asio::awaitable<Result<void, std::string>> print_runtime_doctor(const LoadedConfig& loaded);

}  // namespace wexo::cli
