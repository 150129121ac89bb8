#pragma once
// Rows of agent bindings (`agent_bindings`), agent endpoints (`agent_endpoints`) and of an endpoint
// resolution (endpoint, profile and binding joined), decoded by column name; and what the binding
// and endpoint writes store.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "common/json/value.hpp"
#include "common/sql/row_decoder.hpp"
#include "common/sql/sql_type.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"

// The column lists of AgentBindingRow and AgentEndpointRow, for SELECT lists and RETURNING clauses
// (the same in both dialects).
#define WEXO_BINDING_COLUMNS "id, profile_id, provider, gateway_id, agent_id, config, created_at, updated_at"
#define WEXO_ENDPOINT_COLUMNS \
  "id, slug, name, profile_id, binding_id, enabled, request_timeout_ms, created_at, updated_at"

namespace wexo::server::db {

struct AgentBindingRow {
  Uuid id;
  Uuid profile_id;
  std::string provider;
  std::string gateway_id;
  std::string agent_id;
  Json config;  // the stored object ({} by default)
  Timestamp created_at;
  Timestamp updated_at;
};

struct AgentEndpointRow {
  Uuid id;
  std::string slug;
  std::string name;
  Uuid profile_id;
  Uuid binding_id;
  bool enabled = true;
  std::int32_t request_timeout_ms = 30000;  // the schema allows 500 to 120000
  Timestamp created_at;
  Timestamp updated_at;
};

// What one invocation through an endpoint needs; statements select these names with AS.
struct EndpointTargetRow {
  Uuid endpoint_id;
  std::string endpoint_slug;
  std::string endpoint_name;
  std::int32_t request_timeout_ms = 30000;
  Uuid profile_id;
  Uuid binding_id;
  std::string gateway_id;
  std::string agent_id;
  Json binding_config;
};

// A new binding, its texts already checked and trimmed.
struct NewBinding {
  Uuid id;
  Uuid profile_id;
  std::string provider;
  std::string gateway_id;
  std::string agent_id;
  Json config = Json::object();
};

// A partial change of a binding; an absent member keeps the stored value. Profile and provider never
// change.
struct BindingChange {
  std::optional<std::string> gateway_id;
  std::optional<std::string> agent_id;
  std::optional<Json> config;
};

// A new endpoint, its fields already checked.
struct NewEndpoint {
  Uuid id;
  std::string slug;
  std::string name;
  Uuid profile_id;
  Uuid binding_id;
  bool enabled = true;
  std::int32_t request_timeout_ms = 30000;
};

// A partial change of an endpoint; an absent member keeps the stored value.
struct EndpointChange {
  std::optional<std::string> slug;
  std::optional<std::string> name;
  std::optional<Uuid> profile_id;
  std::optional<Uuid> binding_id;
  std::optional<bool> enabled;
  std::optional<std::int32_t> request_timeout_ms;
};

}  // namespace wexo::server::db

template <>
struct wexo::sql::RowTraits<wexo::server::db::AgentBindingRow> {
  using R = wexo::server::db::AgentBindingRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("profile_id", &R::profile_id),
                                             column("provider", &R::provider),
                                             column("gateway_id", &R::gateway_id),
                                             column("agent_id", &R::agent_id),
                                             column("config", &R::config),
                                             column("created_at", &R::created_at),
                                             column("updated_at", &R::updated_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::AgentEndpointRow> {
  using R = wexo::server::db::AgentEndpointRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("slug", &R::slug),
                                             column("name", &R::name),
                                             column("profile_id", &R::profile_id),
                                             column("binding_id", &R::binding_id),
                                             column("enabled", &R::enabled),
                                             column("request_timeout_ms", &R::request_timeout_ms),
                                             column("created_at", &R::created_at),
                                             column("updated_at", &R::updated_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::EndpointTargetRow> {
  using R = wexo::server::db::EndpointTargetRow;
  static constexpr auto columns =
      std::tuple{column("endpoint_id", &R::endpoint_id),      column("endpoint_slug", &R::endpoint_slug),
                 column("endpoint_name", &R::endpoint_name),  column("request_timeout_ms", &R::request_timeout_ms),
                 column("profile_id", &R::profile_id),        column("binding_id", &R::binding_id),
                 column("gateway_id", &R::gateway_id),        column("agent_id", &R::agent_id),
                 column("binding_config", &R::binding_config)};
};
