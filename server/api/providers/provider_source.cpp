// Provider sources and the stored secrets of a connection.
#include "server/api/providers/provider_source.hpp"

#include "common/json/reader.hpp"
#include "common/text/unicode.hpp"
#include "server/api/models/provider_models.hpp"
#include "server/api/providers/gateway_provider_catalog.hpp"
#include "server/api/providers/provider_input.hpp"
#include "server/api/validation/field_rules.hpp"
#include "server/auth/provider_secret.hpp"

namespace wexo::server::api {

sql::Awaitable<Result<ResolvedProviderSource, ApiError>> resolve_provider_source(
    const db::Database& database, std::string source_kind, std::string source_key,
    std::optional<std::string> gateway_id) {
  const std::string kind(trim_whitespace(source_kind));
  WEXO_CO_CHECK(validate_protocol_identifier("provider source kind", kind));
  std::string key(trim_whitespace(source_key));
  WEXO_CO_CHECK(validate_protocol_identifier("provider source key", key));
  if (kind == "custom") {
    auto find = find_gateway_provider(database, key, std::move(gateway_id));
    auto entry = co_await std::move(find);
    if (!entry) co_return unexpected(std::move(entry).error());
    co_return ResolvedProviderSource{.source_kind = "custom",
                                     .source_key = std::move(key),
                                     .name = std::move(entry->name),
                                     .provider_type = std::move(entry->provider_type),
                                     .base_url = std::move(entry->base_url),
                                     .config = std::move(entry->config)};
  }
  if (kind == "registry") {
    for (const auto& adapter : provider_adapter_catalog()) {
      if (adapter.id != key) continue;
      co_return ResolvedProviderSource{.source_kind = "registry",
                                       .source_key = std::move(key),
                                       .name = adapter.name,
                                       .provider_type = adapter.id,
                                       .base_url = {},
                                       .config = Json::object()};
    }
    co_return unexpected(ApiError::not_found());
  }
  co_return unexpected(ApiError::invalid("provider source kind must be registry or custom"));
}

Result<Json, ApiError> decrypt_provider_secrets(std::string_view provider_secret_key,
                                                const db::ProviderConnectionSecretRow& row) {
  WEXO_TRY(std::string plaintext, auth::decrypt_provider_secret(row.encrypted_secret_json, provider_secret_key));
  auto secrets = json::read_json(plaintext);
  if (!secrets) return unexpected(ApiError::invalid("provider secrets are invalid"));
  WEXO_CHECK(validate_json_object_size("secrets", *secrets, kProviderObjectLimit));
  return std::move(secrets).value();
}

}  // namespace wexo::server::api
