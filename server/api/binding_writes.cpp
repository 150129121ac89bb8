#include "server/api/binding_writes.hpp"

#include "common/text/unicode.hpp"
#include "server/api/gateway_membership.hpp"
#include "server/api/validation/field_rules.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/database.hpp"

namespace wexo::server::api {

namespace {

// The trimmed identifier, checked under `label`.
Result<std::string, ApiError> identifier(std::string_view label, std::string_view text) {
  const std::string_view trimmed = trim_whitespace(text);
  WEXO_CHECK(validate_protocol_identifier(label, trimmed));
  return std::string(trimmed);
}

// Forbidden unless `gateway_id` serves `app`; no check without an App.
asio::awaitable<Result<void, ApiError>> check_gateway_serves(const db::Database& database, const db::ProjectRow* app,
                                                             const std::string& gateway_id) {
  if (app == nullptr) co_return Result<void, ApiError>{};
  auto asking = gateway_serves_app(database, *app, gateway_id);
  WEXO_CO_TRY(const bool serves, co_await std::move(asking));
  if (!serves) co_return unexpected(ApiError::forbidden());
  co_return Result<void, ApiError>{};
}

}  // namespace

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_binding(const db::Database& database,
                                                                           CreateBinding body,
                                                                           const db::ProjectRow* serving_app) {
  WEXO_CO_TRY(std::string provider, identifier("provider", body.provider));
  if (provider != kBindingProvider) {
    co_return unexpected(ApiError::invalid("openclaw is the only agent runtime provider in this release"));
  }
  WEXO_CO_TRY(std::string gateway_id, identifier("agent gateway id", body.gateway_id));
  WEXO_CO_TRY(std::string agent_id, identifier("agent id", body.agent_id));
  WEXO_CO_CHECK(validate_json_object_size("config", body.config, kMaxBindingConfigBytes));
  WEXO_CO_CHECK(co_await check_gateway_serves(database, serving_app, gateway_id));
  db::NewBinding binding{.id = Uuid::new_v4(),
                         .profile_id = body.profile_id,
                         .provider = std::move(provider),
                         .gateway_id = std::move(gateway_id),
                         .agent_id = std::move(agent_id),
                         .config = std::move(body.config)};
  auto creating = database.create_binding(std::move(binding));
  WEXO_CO_TRY(const db::AgentBindingRow row, co_await std::move(creating));
  co_return router::WithStatus<Json>{201, binding_answer(row)};
}

asio::awaitable<Result<Json, ApiError>> update_binding(const db::Database& database, Uuid id, UpdateBinding body,
                                                       const db::ProjectRow* serving_app) {
  db::BindingChange change;
  if (body.gateway_id) {
    WEXO_CO_TRY(change.gateway_id, identifier("agent gateway id", *body.gateway_id));
  }
  if (body.agent_id) {
    WEXO_CO_TRY(change.agent_id, identifier("agent id", *body.agent_id));
  }
  if (body.config) {
    WEXO_CO_CHECK(validate_json_object_size("config", *body.config, kMaxBindingConfigBytes));
    change.config = std::move(body.config);
  }
  if (change.gateway_id) {
    WEXO_CO_CHECK(co_await check_gateway_serves(database, serving_app, *change.gateway_id));
  }
  auto updating = database.update_binding(id, std::move(change));
  WEXO_CO_TRY(const std::optional<db::AgentBindingRow> row, co_await std::move(updating));
  if (!row) co_return unexpected(ApiError::not_found());
  co_return binding_answer(*row);
}

}  // namespace wexo::server::api
