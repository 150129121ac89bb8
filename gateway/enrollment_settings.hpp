#pragma once
// What an Agent Gateway needs before it runs, gathered once at start-up: its home folder, the
// providers of its registry, the Server address, the enrollment token or App id, and the bootstrap
// token.
//
//   WEXO_TRY(auto settings, load_gateway_enrollment_settings(address, config_app_id, is_local));
//   WEXO_TRY(auto store, runtime::SqliteRuntimeStore::open(runtime_store_path(settings)));

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "gateway/providers_file.hpp"

namespace wexo::gateway {

inline constexpr std::string_view kEnrollmentTokenVariable = "WEXO_AGENT_GATEWAY_ENROLLMENT_TOKEN";
inline constexpr std::string_view kBootstrapTokenVariable = "WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN";
inline constexpr std::string_view kRuntimeStoreFileName = "runtime.sqlite";

struct GatewayEnrollmentSettings {
  std::filesystem::path home_dir;                         // ~/.wexo
  std::filesystem::path providers_registry_path;          // ~/.wexo/providers.json
  std::vector<ResolvedAgentProvider> providers;           // enabled and checked
  std::vector<ResolvedAgentProvider> registry;            // every entry, as agent_registry_entries lists it
  std::string server_address;                             // as the caller passed it
  std::optional<std::string> bootstrap_token;             // 16 to 512 bytes
  std::optional<std::string> enrollment_token_or_app_id;  // trimmed
};

// In this order: the home folder; the enrollment token or App id (the configured one, trimmed,
// wins over WEXO_AGENT_GATEWAY_ENROLLMENT_TOKEN[_FILE], which is read either way) must be
// "wexo_en_" + 64 hex digits or "wexo_app_" + 64 hex digits ("Agent Gateway enrollment token or App
// ID is invalid"); WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN[_FILE] of 16 to 512 bytes
// ("WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN must contain 16-512 characters"), else, when `server_is_local`
// and the address's host is a loopback host or a name without a dot, the installation's local
// bootstrap token from ~/.wexo/local-secrets/agent-gateway-bootstrap-token (made on first use);
// then the providers registry is created when missing and loaded. A token error leaves the home
// folder untouched.
Result<GatewayEnrollmentSettings, std::string> load_gateway_enrollment_settings(
    std::string_view server_address, const std::optional<std::string>& configured_app_id, bool server_is_local);

// The runtime store's file in the gateway home folder: <folder>/runtime.sqlite. Builds the path only.
std::filesystem::path runtime_store_path(const std::filesystem::path& folder);
inline std::filesystem::path runtime_store_path(const GatewayEnrollmentSettings& settings) {
  return runtime_store_path(settings.home_dir);
}

}  // namespace wexo::gateway
