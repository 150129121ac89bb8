#include "server/api/models/provider_models.hpp"

#include "server/api/models/view_values.hpp"

namespace wexo::server::api {
namespace {

Json string_array(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const std::string& item : items) out.push_back(item);
  return out;
}

// The members a stored connection and an advertised provider share.
template <class Source>
Json connection_members(const Source& source) {
  Json out = Json::object();
  out["id"] = uuid_json(source.id);
  out["providerKey"] = source.provider_key;
  out["name"] = source.name;
  out["providerType"] = source.provider_type;
  out["baseUrl"] = source.base_url;
  out["config"] = source.config;
  out["secretKeys"] = string_array(source.secret_keys);
  out["displaySecret"] = optional_json(source.display_secret);
  out["status"] = source.status;
  out["lastCheckedAt"] = optional_json(source.last_checked_at);
  out["createdAt"] = time_json(source.created_at);
  out["updatedAt"] = time_json(source.updated_at);
  return out;
}

ProviderAdapterField field_of(std::string key, std::string label, std::string kind, bool required, bool secret) {
  return ProviderAdapterField{std::move(key), std::move(label), std::move(kind), required, secret};
}

std::vector<ProviderAdapterDescriptor> build_catalog() {
  std::vector<ProviderAdapterDescriptor> catalog;
  catalog.push_back({"openclaw",
                     "local",
                     "OpenClaw",
                     "Discover and manage agents through an OpenClaw Gateway.",
                     {"chat", "tool"},
                     {"gateway"},
                     true,
                     {field_of("baseUrl", "Gateway URL", "url", true, false),
                      field_of("token", "Gateway token", "password", false, true)}});
  catalog.push_back({"local-whisper",
                     "local",
                     "Local Whisper",
                     "Run speech-to-text through a local Agent Gateway provider registered in providers.json.",
                     {"transcription"},
                     {"gateway"},
                     false,
                     {field_of("model", "Model file", "text", true, false)}});
  catalog.push_back(
      {"elevenlabs",
       "cloud",
       "ElevenLabs",
       "Use ElevenLabs voices from this project provider.",
       {"speech"},
       {"server"},
       false,
       {field_of("baseUrl", "API URL", "url", true, false), field_of("token", "API key", "password", true, true)}});
  catalog.push_back({"openai-compatible",
                     "custom",
                     "OpenAI-compatible",
                     "Connect any provider that implements the OpenAI HTTP API.",
                     {"chat", "embedding", "transcription", "realtime"},
                     {"server"},
                     false,
                     {field_of("baseUrl", "API base URL", "url", true, false),
                      field_of("token", "API key", "password", false, true)}});
  return catalog;
}

}  // namespace

const std::vector<ProviderAdapterDescriptor>& provider_adapter_catalog() {
  static const std::vector<ProviderAdapterDescriptor> catalog = build_catalog();
  return catalog;
}

Json provider_connection_json(const db::ProviderConnectionRow& connection) {
  Json out = connection_members(connection);
  out["projectId"] = uuid_json(connection.project_id);
  out["sourceKind"] = connection.source_kind;
  out["sourceKey"] = connection.source_key;
  return out;
}

Json catalog_provider_json(const CatalogProviderEntry& entry) { return connection_members(entry); }

OrderedJson provider_adapter_json(const ProviderAdapterDescriptor& adapter) {
  OrderedJson out = OrderedJson::object();
  out["id"] = adapter.id;
  out["category"] = adapter.category;
  out["name"] = adapter.name;
  out["description"] = adapter.description;
  out["capabilities"] = adapter.capabilities;
  out["executionModes"] = adapter.execution_modes;
  out["supportsDiscovery"] = adapter.supports_discovery;
  out["fields"] = OrderedJson::array();
  for (const auto& field : adapter.fields) out["fields"].push_back(provider_adapter_field_json(field));
  return out;
}

OrderedJson provider_adapter_field_json(const ProviderAdapterField& field) {
  OrderedJson out = OrderedJson::object();
  out["key"] = field.key;
  out["label"] = field.label;
  out["kind"] = field.kind;
  out["required"] = field.required;
  out["secret"] = field.secret;
  return out;
}

}  // namespace wexo::server::api
