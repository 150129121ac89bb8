#pragma once
// The providers that connected Agent Gateways advertise, in the shape of provider connections, one
// entry per provider key. Built from the stored sessions on every call; nothing is stored.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.hpp"
#include "common/uuid.hpp"
#include "server/api/models/provider_models.hpp"
#include "server/db/database.hpp"
#include "server/db/gateway_rows.hpp"

namespace wexo::server::api {

// The catalog being assembled, by provider key.
using GatewayProviderMap = std::map<std::string, CatalogProviderEntry>;

// The first 16 bytes of SHA-256(16 zero bytes || key): the same id for a key everywhere.
Uuid gateway_provider_id(std::string_view provider_key);

// The trimmed, non-blank strings of `value`'s "capabilities" array, distinct and sorted.
std::vector<std::string> advertised_capabilities(const Json& value);

// Merges one advertisement into the map. Invalid with the identifier or name message when the key,
// type or name is refused; the map is then unchanged.
Result<void, ApiError> merge_gateway_provider(GatewayProviderMap& catalog, const db::GatewaySessionRow& session,
                                              std::string_view key, std::string_view type, std::string_view name,
                                              const std::optional<std::string>& local_provider_type,
                                              std::vector<std::string> capabilities);

// The advertisements of one session: its metadata "providers" list, then its agents' metadata. An
// advertisement that merge_gateway_provider refuses is skipped with a warning, so one bad entry never
// hides the others.
void gateway_provider_entries(GatewayProviderMap& catalog, const db::GatewaySessionRow& session);
void agent_provider_entries(GatewayProviderMap& catalog, const db::GatewaySessionRow& session);

// The entries of the connected sessions among `sessions` (newest first), of one gateway when given,
// in ascending key order.
std::vector<CatalogProviderEntry> gateway_provider_entries_of(const std::vector<db::GatewaySessionRow>& sessions,
                                                              const std::optional<std::string>& gateway_id);

// The same over the 200 most recent stored sessions.
sql::Awaitable<Result<std::vector<CatalogProviderEntry>, ApiError>> gateway_provider_catalog(
    const db::Database& database, std::optional<std::string> gateway_id);

// The entry whose key equals `provider_key` exactly; NotFound.
sql::Awaitable<Result<CatalogProviderEntry, ApiError>> find_gateway_provider(const db::Database& database,
                                                                             std::string provider_key,
                                                                             std::optional<std::string> gateway_id);

}  // namespace wexo::server::api
