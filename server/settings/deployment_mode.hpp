#pragma once
// Whether the Server runs for one machine (local) or as a shared service (self-hosted).

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wexo::server {

// Local: secrets default to the installation's generated local secrets and the Server listens on a
// loopback address only. SelfHosted: all four secrets must be supplied; any listen address.
enum class DeploymentMode { local, self_hosted };

inline constexpr std::string_view kDeploymentModeVariable = "WEXO_DEPLOYMENT_MODE";

// "local" or "self-hosted".
std::string_view deployment_mode_text(DeploymentMode mode);

// The value of WEXO_DEPLOYMENT_MODE: none or blank is local; after trimming, exactly "local" or
// "self-hosted" (case-sensitive); anything else is
// "WEXO_DEPLOYMENT_MODE must be local or self-hosted, got <trimmed value>".
Result<DeploymentMode, std::string> parse_deployment_mode(const std::optional<std::string>& value);

}  // namespace wexo::server
