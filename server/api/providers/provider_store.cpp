// store_provider_connection.
#include "server/api/providers/provider_store.hpp"

namespace wexo::server::api {

sql::Awaitable<Result<db::ProviderConnectionRow, ApiError>> store_provider_connection(const db::Database& database,
                                                                                      std::string slug,
                                                                                      std::string source_kind,
                                                                                      std::string source_key,
                                                                                      ProviderConnectionDraft draft) {
  db::NewProviderConnection connection{.provider_key = std::move(draft.provider_key),
                                       .source_kind = std::move(source_kind),
                                       .source_key = std::move(source_key),
                                       .name = std::move(draft.name),
                                       .provider_type = std::move(draft.provider_type),
                                       .base_url = std::move(draft.base_url),
                                       .config = std::move(draft.config),
                                       .encrypted_secret_json = std::move(draft.encrypted_secret_json),
                                       .secret_keys = std::move(draft.secret_keys),
                                       .display_secret = std::move(draft.display_secret),
                                       .status = "configured"};
  auto upsert = database.upsert_provider_connection(std::move(slug), std::move(connection));
  co_return co_await std::move(upsert);
}

}  // namespace wexo::server::api
