#include "server/api/models/runtime_manifest_views.hpp"

#include <chrono>

#include "common/json/codec.hpp"

namespace wexo::server::api {

Result<runtime::RuntimeManifest, json::JsonError> runtime_manifest_from_value(const Json& value) {
  return json::decode_record_from_value<runtime::RuntimeManifest>(value);
}

Result<runtime::ProviderRequirement, json::JsonError> provider_requirement_from_value(const Json& value) {
  return json::decode_record_from_value<runtime::ProviderRequirement>(value);
}

Result<runtime::AgentDefinition, json::JsonError> agent_definition_from_value(const Json& value) {
  return json::decode_record_from_value<runtime::AgentDefinition>(value);
}

Result<runtime::EndpointDefinition, json::JsonError> endpoint_definition_from_value(const Json& value) {
  return json::decode_record_from_value<runtime::EndpointDefinition>(value);
}

Result<std::map<std::string, std::string>, json::JsonError> json_object_to_string_map(const Json& value) {
  return json::decode_record_from_value<std::map<std::string, std::string>>(value);
}

Json profile_model_json(std::string_view profile_slug) {
  Json entry = Json::object();
  entry["id"] = std::string(profile_slug);
  entry["object"] = "model";
  entry["owned_by"] = "wexo";
  return entry;
}

Json endpoint_model_json(std::string_view endpoint_slug, Timestamp created_at) {
  Json entry = profile_model_json(endpoint_slug);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(created_at).time_since_epoch().count();
  entry["created"] = json::json_integer(seconds);
  return entry;
}

Json model_list_json(Json entries) {
  Json list = Json::object();
  list["data"] = std::move(entries);
  list["object"] = "list";
  return list;
}

}  // namespace wexo::server::api
