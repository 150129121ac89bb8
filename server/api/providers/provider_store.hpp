#pragma once
// The one write path of every create, import and update of a provider connection.

#include <optional>
#include <string>
#include <vector>

#include "common/json/value.hpp"
#include "server/db/database.hpp"
#include "server/db/provider_connection_rows.hpp"

namespace wexo::server::api {

// The checked content of one connection, as the save flows hand it over.
struct ProviderConnectionDraft {
  std::string provider_key;
  std::string name;
  std::string provider_type;
  std::string base_url;
  std::string encrypted_secret_json;
  std::vector<std::string> secret_keys;
  std::optional<std::string> display_secret;
  Json config = Json::object();
};

// Saves the draft under the two source values with the status "configured" (upsert_provider_connection).
sql::Awaitable<Result<db::ProviderConnectionRow, ApiError>> store_provider_connection(const db::Database& database,
                                                                                      std::string slug,
                                                                                      std::string source_kind,
                                                                                      std::string source_key,
                                                                                      ProviderConnectionDraft draft);

}  // namespace wexo::server::api
