#pragma once
// Secrets of a local installation that the program generates instead of shipping fixed values: one
// file per secret in ~/.wexo/local-secrets/ (folder 0700, files 0600), made on first use and read by
// every later one. The local Server and the local Agent Gateway read the same files, so they agree
// on, for example, the Agent Gateway bootstrap token.
//
//   WEXO_TRY(std::string token, read_or_create_local_secret(home, kLocalBootstrapTokenSecret));

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wexo {

inline constexpr std::string_view kLocalSecretsFolder = "local-secrets";
inline constexpr std::string_view kLocalAdminKeySecret = "admin-key";
inline constexpr std::string_view kLocalBootstrapTokenSecret = "agent-gateway-bootstrap-token";
inline constexpr std::string_view kLocalApiKeyPepperSecret = "api-key-pepper";
inline constexpr std::string_view kLocalProviderSecretKeySecret = "provider-secret-key";

// The secret `name` of the installation whose home folder is `home` (~/.wexo): the trimmed content
// of home/local-secrets/<name>. When the file does not exist, 40 random lowercase hexadecimal digits
// are written there first (through a private temp file that is linked into place only when no other
// process created the file meanwhile; otherwise the other process's value is read). Errors:
// "<file> could not be read: <reason>", "<file> is empty", and write_file_with_parents' texts.
Result<std::string, std::string> read_or_create_local_secret(const std::filesystem::path& home, std::string_view name);

}  // namespace wexo
