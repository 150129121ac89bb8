#pragma once
// The configuration checks with their inputs made explicit (name resolver, deployment mode), so
// tests and callers that already hold them need not touch the process environment or DNS. The
// RuntimeConfig members of the same names call these with the system resolver and environment.

#include <filesystem>
#include <optional>
#include <string>

#include "cli/config/runtime_config.hpp"
#include "common/platform/local_address.hpp"
#include "common/result.hpp"

namespace wexo::cli {

// ServerRuntimeConfig::validate with the given resolver.
Result<void, std::string> validate_server_config(const ServerRuntimeConfig& server,
                                                 const HostResolver& resolver);

// validate_gateway_address with the given resolver.
Result<void, std::string> validate_gateway_address(const std::string& address,
                                                   const HostResolver& resolver);

// RuntimeConfig::validate with the given resolver.
Result<RuntimeConfig, std::string> validate_runtime_config(const std::filesystem::path& path,
                                                           RuntimeConfig config,
                                                           const HostResolver& resolver);

// RuntimeConfig::hosts_server with the value of WEXO_DEPLOYMENT_MODE (none when unset or not
// valid UTF-8) and the resolver given.
Result<bool, std::string> hosts_server(const RuntimeConfig& config,
                                       const std::optional<std::string>& deployment_mode,
                                       const HostResolver& resolver);

}  // namespace wexo::cli
