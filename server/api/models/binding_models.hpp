#pragma once
// The JSON forms of agent bindings and agent endpoints: the request records of their create,
// update and import routes and the two response views.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/uuid_codec.hpp"
#include "common/json/value.hpp"
#include "common/uuid.hpp"
#include "server/db/binding_rows.hpp"

namespace wexo::server::api {

// POST /v1/bindings, POST /v1/apps/{slug}/bindings. Unknown keys skipped; `config` absent (also at
// the end of the array form) is {}, null stays null (the create operation refuses it).
struct CreateBinding {
  Uuid profile_id;
  std::string provider;
  std::string gateway_id;
  std::string agent_id;
  Json config = Json::object();
};

// PATCH /v1/bindings/{id}. Absent or null keeps the stored value.
struct UpdateBinding {
  std::optional<std::string> gateway_id;
  std::optional<std::string> agent_id;
  std::optional<Json> config;
};

// POST /v1/endpoints, POST /v1/apps/{slug}/endpoints. Unknown keys skipped. `enabled` absent means
// true and `request_timeout_ms` absent 30000; both are left to the create operation.
struct CreateEndpoint {
  std::optional<std::string> slug;
  std::string name;
  Uuid profile_id;
  Uuid binding_id;
  std::optional<bool> enabled;
  std::optional<std::int32_t> request_timeout_ms;
};

// PATCH /v1/endpoints/{id}. Absent or null keeps the stored value.
struct UpdateEndpoint {
  std::optional<std::string> slug;
  std::optional<std::string> name;
  std::optional<Uuid> profile_id;
  std::optional<Uuid> binding_id;
  std::optional<bool> enabled;
  std::optional<std::int32_t> request_timeout_ms;
};

// POST /v1/apps/{slug}/agents/import. Unknown keys refused.
struct ImportProjectAgent {
  std::string gateway_id;
  std::string agent_id;
  std::string provider_key;
};

// agentId, config, createdAt, gatewayId, id, profileId, provider, updatedAt.
Json agent_binding_json(const db::AgentBindingRow& binding);
// bindingId, createdAt, enabled, id, name, profileId, requestTimeoutMs, slug, updatedAt.
Json agent_endpoint_json(const db::AgentEndpointRow& endpoint);

// The answer bodies of the binding and endpoint routes: {"binding": view}, {"bindings": [views]},
// {"endpoint": view}, {"endpoints": [views]}, rows in the order given.
Json binding_answer(const db::AgentBindingRow& binding);
Json bindings_answer(const std::vector<db::AgentBindingRow>& bindings);
Json endpoint_answer(const db::AgentEndpointRow& endpoint);
Json endpoints_answer(const std::vector<db::AgentEndpointRow>& endpoints);

}  // namespace wexo::server::api

namespace wexo::json {

template <>
struct RecordTraits<server::api::CreateBinding> {
  using R = server::api::CreateBinding;
  static constexpr std::string_view name = "CreateBinding";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("profileId", &R::profile_id), field("provider", &R::provider),
                                            field("gatewayId", &R::gateway_id), field("agentId", &R::agent_id),
                                            with_default("config", &R::config, [] { return Json::object(); })};
};

template <>
struct RecordTraits<server::api::UpdateBinding> {
  using R = server::api::UpdateBinding;
  static constexpr std::string_view name = "UpdateBinding";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{optional("gatewayId", &R::gateway_id), optional("agentId", &R::agent_id),
                                            optional("config", &R::config)};
};

template <>
struct RecordTraits<server::api::CreateEndpoint> {
  using R = server::api::CreateEndpoint;
  static constexpr std::string_view name = "CreateEndpoint";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::tuple{optional("slug", &R::slug),         field("name", &R::name),
                 field("profileId", &R::profile_id), field("bindingId", &R::binding_id),
                 optional("enabled", &R::enabled),   optional("requestTimeoutMs", &R::request_timeout_ms)};
};

template <>
struct RecordTraits<server::api::UpdateEndpoint> {
  using R = server::api::UpdateEndpoint;
  static constexpr std::string_view name = "UpdateEndpoint";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{optional("slug", &R::slug),
                                            optional("name", &R::name),
                                            optional("profileId", &R::profile_id),
                                            optional("bindingId", &R::binding_id),
                                            optional("enabled", &R::enabled),
                                            optional("requestTimeoutMs", &R::request_timeout_ms)};
};

template <>
struct RecordTraits<server::api::ImportProjectAgent> {
  using R = server::api::ImportProjectAgent;
  static constexpr std::string_view name = "ImportProjectAgent";
  static constexpr auto fields = std::tuple{field("gatewayId", &R::gateway_id), field("agentId", &R::agent_id),
                                            field("providerKey", &R::provider_key)};
};

}  // namespace wexo::json
