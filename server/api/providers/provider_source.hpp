#pragma once
// The starting values of a provider connection, resolved from its source kind and key.

#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "server/db/database.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

struct ResolvedProviderSource {
  std::string source_kind;  // "registry" or "custom"
  std::string source_key;   // the trimmed source key
  std::string name;
  std::string provider_type;
  std::string base_url;  // empty for both kinds today
  Json config = Json::object();
};

// The starting values named by a source kind and key, both trimmed and checked as identifiers: an
// adapter of the catalog ("registry"; NotFound for an unknown id) or a provider that a connected
// session of `gateway_id` (of any gateway when none) advertises ("custom"; NotFound). Any other kind
// is Invalid "provider source kind must be registry or custom".
sql::Awaitable<Result<ResolvedProviderSource, ApiError>> resolve_provider_source(const db::Database& database,
                                                                                 std::string source_kind,
                                                                                 std::string source_key,
                                                                                 std::optional<std::string> gateway_id);

// The stored secrets of a connection as a JSON object, deciphered under the provider secret key
// setting: Invalid "provider secret is invalid", "provider secrets are invalid" (not JSON),
// "secrets must be an object" or "secrets is too large".
Result<Json, ApiError> decrypt_provider_secrets(std::string_view provider_secret_key,
                                                const db::ProviderConnectionSecretRow& row);

}  // namespace wexo::server::api
