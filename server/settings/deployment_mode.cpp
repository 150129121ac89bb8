/*
 * Converts the deployment mode between its enum and its setting text, treating an absent value as
 * local.
 */
#include "server/settings/deployment_mode.hpp"

#include "common/text/unicode.hpp"

namespace wexo::server {

std::string_view deployment_mode_text(DeploymentMode mode) {
  return mode == DeploymentMode::self_hosted ? "self-hosted" : "local";
}

Result<DeploymentMode, std::string> parse_deployment_mode(const std::optional<std::string>& value) {
  const std::optional<std::string> trimmed = trim_optional_text(value);
  if (!trimmed || *trimmed == "local") return DeploymentMode::local;
  // The match is exact, so "Self-Hosted" is an error and does not fall back to local.
  if (*trimmed == "self-hosted") return DeploymentMode::self_hosted;
  return unexpected("WEXO_DEPLOYMENT_MODE must be local or self-hosted, got " + *trimmed);
}

}  // namespace wexo::server
