#pragma once
// The JSON forms of provider connections: the request records of the create, update and import
// routes, and the views of a stored connection, of a provider advertised by a connected Agent
// Gateway, and of the adapter catalog. No view carries a secret value.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/value.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"
#include "server/db/provider_connection_rows.hpp"

namespace wexo::server::api {

// `source` of CreateProjectProvider: `kind` "registry" or "custom" (any string decodes), `key` the
// provider within that source.
struct ProviderSourceInput {
  std::string kind;
  std::string key;
};

// POST /v1/apps/{slug}/providers. `config` and `secrets` absent are {}; null stays null (the
// provider operations refuse it).
struct CreateProjectProvider {
  ProviderSourceInput source;
  std::optional<std::string> name;
  std::optional<std::string> base_url;
  Json config = Json::object();
  Json secrets = Json::object();
};

// PATCH /v1/apps/{slug}/providers/{provider_key}. Absent or null keeps the stored value.
struct UpdateProjectProvider {
  std::optional<std::string> name;
  std::optional<std::string> base_url;
  std::optional<Json> config;
  std::optional<Json> secrets;
};

// POST /v1/apps/{slug}/providers/import.
struct ImportProjectProvider {
  std::string provider_key;
  std::string name;
  std::string provider_type;
  std::string base_url;
  Json config = Json::object();
  Json secrets = Json::object();
};

// One provider that a connected Agent Gateway advertises, as the provider operations assemble it.
struct CatalogProviderEntry {
  Uuid id;
  std::string provider_key;
  std::string name;
  std::string provider_type;
  std::string base_url;
  Json config = Json::object();
  std::vector<std::string> secret_keys;
  std::optional<std::string> display_secret;
  std::string status;
  std::optional<Timestamp> last_checked_at;
  Timestamp created_at;
  Timestamp updated_at;
};

// One setting an adapter asks for.
struct ProviderAdapterField {
  std::string key;  // "baseUrl", "token", "model"
  std::string label;
  std::string kind;  // "url", "password" or "text"
  bool required = false;
  bool secret = false;
};

// One adapter of the catalog.
struct ProviderAdapterDescriptor {
  std::string id;
  std::string category;  // "local", "cloud" or "custom"
  std::string name;
  std::string description;
  std::vector<std::string> capabilities;
  std::vector<std::string> execution_modes;  // "gateway" or "server"
  bool supports_discovery = false;
  std::vector<ProviderAdapterField> fields;
};

// The fixed adapter catalog: openclaw, local-whisper, elevenlabs, openai-compatible, in that order.
const std::vector<ProviderAdapterDescriptor>& provider_adapter_catalog();

// baseUrl, config, createdAt, displaySecret (null without a token), id, lastCheckedAt (null before
// the first test), name, projectId, providerKey, providerType, secretKeys, sourceKey, sourceKind,
// status, updatedAt.
Json provider_connection_json(const db::ProviderConnectionRow& connection);
// The connection view without projectId, sourceKind and sourceKey.
Json catalog_provider_json(const CatalogProviderEntry& entry);
// In declared order: id, category, name, description, capabilities, executionModes,
// supportsDiscovery, fields.
OrderedJson provider_adapter_json(const ProviderAdapterDescriptor& adapter);
// In declared order: key, label, kind, required, secret.
OrderedJson provider_adapter_field_json(const ProviderAdapterField& field);

}  // namespace wexo::server::api

namespace wexo::json {

template <>
struct RecordTraits<server::api::ProviderSourceInput> {
  using R = server::api::ProviderSourceInput;
  static constexpr std::string_view name = "ProviderSourceInput";
  static constexpr auto fields = std::tuple{field("kind", &R::kind), field("key", &R::key)};
};

template <>
struct RecordTraits<server::api::CreateProjectProvider> {
  using R = server::api::CreateProjectProvider;
  static constexpr std::string_view name = "CreateProjectProvider";
  static constexpr auto fields =
      std::tuple{field("source", &R::source), optional("name", &R::name), optional("baseUrl", &R::base_url),
                 with_default("config", &R::config, [] { return Json::object(); }),
                 with_default("secrets", &R::secrets, [] { return Json::object(); })};
};

template <>
struct RecordTraits<server::api::UpdateProjectProvider> {
  using R = server::api::UpdateProjectProvider;
  static constexpr std::string_view name = "UpdateProjectProvider";
  static constexpr auto fields = std::tuple{optional("name", &R::name), optional("baseUrl", &R::base_url),
                                            optional("config", &R::config), optional("secrets", &R::secrets)};
};

template <>
struct RecordTraits<server::api::ImportProjectProvider> {
  using R = server::api::ImportProjectProvider;
  static constexpr std::string_view name = "ImportProjectProvider";
  static constexpr auto fields = std::tuple{field("providerKey", &R::provider_key),
                                            field("name", &R::name),
                                            field("providerType", &R::provider_type),
                                            field("baseUrl", &R::base_url),
                                            with_default("config", &R::config, [] { return Json::object(); }),
                                            with_default("secrets", &R::secrets, [] { return Json::object(); })};
};

}  // namespace wexo::json
