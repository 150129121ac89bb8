#pragma once
// For tests of settings read from the environment: a table lookup, clearing the Server's variables,
// and small file helpers.

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "common/platform/env.hpp"
#include "tests/support/env_guard.hpp"

namespace wexo::testing {

// The variables the Server settings read, all of them.
inline const char* const kServerSettingVariables[] = {
    "WEXO_DEPLOYMENT_MODE",
    "WEXO_DEPLOYMENT_MODE_FILE",
    "WEXO_ADMIN_KEY",
    "WEXO_ADMIN_KEY_FILE",
    "WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN",
    "WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN_FILE",
    "WEXO_API_KEY_PEPPER",
    "WEXO_API_KEY_PEPPER_FILE",
    "WEXO_PROVIDER_SECRET_KEY",
    "WEXO_PROVIDER_SECRET_KEY_FILE",
    "WEXO_ACCESS_TOKEN_AUTHORITY_URL",
    "WEXO_ACCESS_TOKEN_AUTHORITY_URL_FILE",
    "WEXO_DEPLOYMENT_ID",
    "WEXO_DEPLOYMENT_ID_FILE",
    "WEXO_PUBLIC_DASHBOARD_URL",
    "WEXO_PUBLIC_DASHBOARD_URL_FILE",
    "WEXO_DATABASE_MAX_CONNECTIONS",
    "WEXO_REQUEST_TIMEOUT_MS",
    "WEXO_HEARTBEAT_INTERVAL_MS",
    "WEXO_AGENT_GATEWAY_QUEUE_CAPACITY",
};

inline void clear_server_setting_variables(EnvGuard& env) {
  for (const char* name : kServerSettingVariables) env.set(name, std::nullopt);
}

// Looks variables up in a table; a name not in it is unset.
inline EnvLookup table_env(std::map<std::string, std::string> table) {
  return [table = std::move(table)](const std::string& name) -> std::optional<std::string> {
    auto found = table.find(name);
    if (found == table.end()) return std::nullopt;
    return found->second;
  };
}

inline std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The permission bits of a file or folder.
inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

}  // namespace wexo::testing
