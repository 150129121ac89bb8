/*
 * Creates a self-hosted server's secret files and supplies a lookup that points the settings
 * readers at them. Both functions walk kServerSecrets, so file names and variables stay matched.
 * ensure_secret_files should succeed before the lookup is used, because the lookup returns paths
 * without checking that the files exist.
 */
#include "server/settings/secrets_folder.hpp"

#include <fmt/format.h>

#include "common/platform/file_read.hpp"
#include "common/platform/file_write.hpp"
#include "common/platform/local_secret.hpp"
#include "common/text/unicode.hpp"
#include "common/uuid.hpp"
#include "server/settings/deployment_mode.hpp"

namespace wexo::server {

const ServerSecret kServerSecrets[4] = {
    {"WEXO_ADMIN_KEY", "admin", "wexo_admin_", kLocalAdminKeySecret},
    {"WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN", "agent-gateway-bootstrap", "wexo_bt_", kLocalBootstrapTokenSecret},
    {"WEXO_API_KEY_PEPPER", "api-key-pepper", "wexo_pepper_", kLocalApiKeyPepperSecret},
    {"WEXO_PROVIDER_SECRET_KEY", "provider-secret", "wexo_provider_", kLocalProviderSecretKeySecret},
};

Result<void, std::string> ensure_secret_files(const std::filesystem::path& folder) {
  for (const ServerSecret& secret : kServerSecrets) {
    const std::filesystem::path path = folder / secret.secrets_folder_file;
    auto content = read_text_file_if_exists(path);
    if (!content) return unexpected(fmt::format("{} could not be read: {}", path.string(), content.error()));
    // A usable file must survive restarts, so only missing or blank ones reach the generation
    // below.
    if (*content && !trim_whitespace(**content).empty()) continue;
    // With "wexo_bt_" this gives 8 + 64 = 72 characters before the newline, within the 16-512 that
    // read_secret_setting accepts.
    const std::string value = fmt::format("{}{}{}\n", secret.generated_prefix, Uuid::new_v4().to_simple_string(),
                                          Uuid::new_v4().to_simple_string());
    WEXO_CHECK(create_folders(folder, 0700));
    WEXO_CHECK(write_file_with_parents(path, value, FileWriteMode::secret));
  }
  return {};
}

EnvLookup secrets_folder_lookup(const std::filesystem::path& folder, EnvLookup process) {
  return [folder, process = std::move(process)](const std::string& name) -> std::optional<std::string> {
    // A value from the process wins, so an operator can still override the mode or one secret's
    // file path.
    if (auto value = process(name)) return value;
    if (name == kDeploymentModeVariable) return std::string(deployment_mode_text(DeploymentMode::self_hosted));
    for (const ServerSecret& secret : kServerSecrets) {
      if (name == fmt::format("{}_FILE", secret.variable)) return (folder / secret.secrets_folder_file).string();
    }
    return std::nullopt;
  };
}

}  // namespace wexo::server
