#pragma once
// What the rest of the Server needs to reach an App's provider connection, and the check that a
// profile names only connected providers. Neither operation writes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/db/database.hpp"
#include "server/db/profile_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

struct ResolvedProviderConnection {
  std::string source_kind;  // the row's: "registry" or "custom"
  std::string provider_type;
  std::string base_url;  // may be empty
  std::optional<std::string> token;
  Json config = Json::object();
};

// The connection of the App `slug` with exactly this key (NotFound), its secrets deciphered under
// `provider_secret_key`. A "registry" connection is its row as stored. A "custom" one is what its
// gateway advertises now, the row's base URL (when not blank) and configuration members over it; its
// gateway is the row's trimmed "gatewayId" when that is a non-blank string, else the App's, and a
// gateway that does not serve the App is Forbidden. `project_id`, when given, is the id of the App
// `slug` that the caller has loaded already: the connection is then read by it.
sql::Awaitable<Result<ResolvedProviderConnection, ApiError>> resolve_provider_connection(
    const db::Database& database, std::string provider_secret_key, std::string slug, std::string provider_key,
    std::optional<Uuid> project_id = std::nullopt);

// Conflict "provider {key} is not assigned to this project" unless every key the capabilities name
// (as given) and the source's trimmed "providerKey" (when a non-blank string) is a connection of the
// App. Nothing named: no query.
sql::Awaitable<Result<void, ApiError>> ensure_capability_providers_assigned(
    const db::Database& database, Uuid project_id, const std::vector<db::ProfileCapabilityDraft>& capabilities,
    const Json& source);

}  // namespace wexo::server::api
