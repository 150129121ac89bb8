#include "gateway/enrollment_settings.hpp"

#include "common/platform/env.hpp"
#include "common/platform/home.hpp"
#include "common/platform/local_address.hpp"
#include "common/platform/local_secret.hpp"
#include "common/text/unicode.hpp"
#include "common/token_prefixes.hpp"
#include "common/url/url.hpp"
#include "gateway/providers_registry.hpp"

#include <fmt/format.h>

namespace wexo::gateway {
namespace {

constexpr std::size_t kMinBootstrapTokenBytes = 16;
constexpr std::size_t kMaxBootstrapTokenBytes = 512;

bool is_enrollment_token_or_app_id(std::string_view text) {
  return has_prefixed_hex_form(text, kEnrollmentTokenPrefix, 64) || is_app_id(text);
}

bool fits_bootstrap_length(std::string_view token) {
  return token.size() >= kMinBootstrapTokenBytes && token.size() <= kMaxBootstrapTokenBytes;
}

// A Server on this machine addressed by a loopback host or a bare machine name.
bool uses_local_default(std::string_view server_address) {
  auto url = Url::parse(trim_whitespace(server_address));
  if (!url || !url->has_host() || url->host().empty()) return false;
  return is_loopback_host(url->host_unbracketed()) || url->host().find('.') == std::string_view::npos;
}

Result<std::optional<std::string>, std::string> bootstrap_token(const std::filesystem::path& home,
                                                                std::string_view server_address, bool server_is_local) {
  WEXO_TRY(std::optional<std::string> configured, read_env_or_file(kBootstrapTokenVariable));
  if (configured) {
    if (!fits_bootstrap_length(*configured)) {
      return unexpected(fmt::format("{} must contain 16-512 characters", kBootstrapTokenVariable));
    }
    return configured;
  }
  if (!server_is_local || !uses_local_default(server_address)) return std::optional<std::string>();
  Result<std::string, std::string> local = read_or_create_local_secret(home, kLocalBootstrapTokenSecret);
  if (!local) return unexpected(std::move(local).error());
  if (!fits_bootstrap_length(*local)) {
    return unexpected(fmt::format("{} must contain 16-512 characters",
                                  (home / kLocalSecretsFolder / kLocalBootstrapTokenSecret).string()));
  }
  return std::optional<std::string>(std::move(local).value());
}

}  // namespace

Result<GatewayEnrollmentSettings, std::string> load_gateway_enrollment_settings(
    std::string_view server_address, const std::optional<std::string>& configured_app_id, bool server_is_local) {
  GatewayEnrollmentSettings settings;
  WEXO_TRY(settings.home_dir, wexo_home_dir());
  std::optional<std::string> configured = trim_optional_text(configured_app_id);
  WEXO_TRY(std::optional<std::string> from_env, read_env_or_file(kEnrollmentTokenVariable));
  settings.enrollment_token_or_app_id = configured ? std::move(configured) : std::move(from_env);
  if (settings.enrollment_token_or_app_id && !is_enrollment_token_or_app_id(*settings.enrollment_token_or_app_id)) {
    return unexpected(std::string("Agent Gateway enrollment token or App ID is invalid"));
  }
  WEXO_TRY(settings.bootstrap_token, bootstrap_token(settings.home_dir, server_address, server_is_local));
  WEXO_TRY(settings.providers_registry_path, ensure_providers_registry(settings.home_dir));
  WEXO_TRY(std::vector<AgentProviderDefinition> definitions,
           read_agent_providers_file(settings.providers_registry_path));
  settings.registry = agent_registry_entries(definitions);
  WEXO_TRY(settings.providers, resolve_agent_providers(std::move(definitions)));
  settings.server_address = std::string(server_address);
  return settings;
}

std::filesystem::path runtime_store_path(const std::filesystem::path& folder) { return folder / kRuntimeStoreFileName; }

}  // namespace wexo::gateway
