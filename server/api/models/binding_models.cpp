/*
 * Builds the response bodies for agent bindings and agent endpoints from their database rows. Each
 * kind has one function that renders a single row, and both the single answer and the list answer
 * go through it, so a row looks the same in either. The answers only add the outer key.
 */
#include "server/api/models/binding_models.hpp"

#include "server/api/models/view_values.hpp"

namespace wexo::server::api {

Json agent_binding_json(const db::AgentBindingRow& binding) {
  Json out = Json::object();
  out["id"] = uuid_json(binding.id);
  out["profileId"] = uuid_json(binding.profile_id);
  out["provider"] = binding.provider;
  out["gatewayId"] = binding.gateway_id;
  out["agentId"] = binding.agent_id;
  // Passed on as stored, with no filtering of its keys, so whatever a binding's config holds
  // reaches the client.
  out["config"] = binding.config;
  out["createdAt"] = time_json(binding.created_at);
  out["updatedAt"] = time_json(binding.updated_at);
  return out;
}

Json agent_endpoint_json(const db::AgentEndpointRow& endpoint) {
  Json out = Json::object();
  out["id"] = uuid_json(endpoint.id);
  out["slug"] = endpoint.slug;
  out["name"] = endpoint.name;
  out["profileId"] = uuid_json(endpoint.profile_id);
  out["bindingId"] = uuid_json(endpoint.binding_id);
  out["enabled"] = endpoint.enabled;
  out["requestTimeoutMs"] = json::json_integer(endpoint.request_timeout_ms);
  out["createdAt"] = time_json(endpoint.created_at);
  out["updatedAt"] = time_json(endpoint.updated_at);
  return out;
}

namespace {

// Shared by both list answers: renders each row through the given view function and puts the array
// under key. The array is created before the loop, so no rows give {"bindings": []} rather than
// null or a missing key.
template <class Row>
Json keyed_views(const char* key, const std::vector<Row>& rows, Json (*view)(const Row&)) {
  Json views = Json::array();
  for (const Row& row : rows) views.push_back(view(row));
  Json out = Json::object();
  out[key] = std::move(views);
  return out;
}

}  // namespace

Json binding_answer(const db::AgentBindingRow& binding) {
  Json out = Json::object();
  out["binding"] = agent_binding_json(binding);
  return out;
}

Json bindings_answer(const std::vector<db::AgentBindingRow>& bindings) {
  return keyed_views("bindings", bindings, &agent_binding_json);
}

Json endpoint_answer(const db::AgentEndpointRow& endpoint) {
  Json out = Json::object();
  out["endpoint"] = agent_endpoint_json(endpoint);
  return out;
}

Json endpoints_answer(const std::vector<db::AgentEndpointRow>& endpoints) {
  return keyed_views("endpoints", endpoints, &agent_endpoint_json);
}

}  // namespace wexo::server::api
