#pragma once
// The configuration checks with their inputs made explicit (name resolver, deployment mode), so
// tests and callers that already hold them need not touch the process environment or DNS. The
// RuntimeConfig members of the same names call these with the system resolver and environment.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/config/runtime_config.hpp"
#include "common/platform/local_address.hpp"
#include "common/result.hpp"

namespace wexo::cli {

// ServerRuntimeConfig::validate with the given resolver. Beside the connect URL's checks, the
// address must be an origin (gateway::parse_component_origin). `where` is put after the key in an
// address error ("server.address<where> is invalid: <reason>").
Result<void, std::string> validate_server_config(const ServerRuntimeConfig& server, const HostResolver& resolver,
                                                 std::string_view where = {});

// validate_gateway_address with the given resolver; the same address checks.
Result<void, std::string> validate_gateway_address(const std::string& address, const HostResolver& resolver,
                                                   std::string_view where = {});

// Where a configuration under validation came from: its file as read (address errors then name the
// file too: "server.address in <path> is invalid: <reason>"), or built otherwise (after -c/--config
// overrides, whose messages name the key and say so).
enum class ConfigSource { given, file };

// RuntimeConfig::validate with the given resolver.
Result<RuntimeConfig, std::string> validate_runtime_config(const std::filesystem::path& path, RuntimeConfig config,
                                                           const HostResolver& resolver,
                                                           ConfigSource source = ConfigSource::given);

// RuntimeConfig::hosts_server with the value of WEXO_DEPLOYMENT_MODE (none when unset or not
// valid UTF-8) and the resolver given.
Result<bool, std::string> hosts_server(const RuntimeConfig& config, const std::optional<std::string>& deployment_mode,
                                       const HostResolver& resolver);

}  // namespace wexo::cli
