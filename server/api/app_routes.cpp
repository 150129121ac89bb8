#include "server/api/app_routes.hpp"

#include <optional>
#include <string>
#include <vector>

#include "common/text/unicode.hpp"
#include "server/api/slug.hpp"
#include "server/api/validation/field_rules.hpp"
#include "server/auth/gateway_authorization.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/database.hpp"

namespace wexo::server::api {

namespace {

using auth::DeploymentOperation;

constexpr std::size_t kMaxAppNameBytes = 128;
constexpr std::size_t kMaxAppDescriptionBytes = 4096;

Json app_answer(const db::ProjectRecord& project) {
  Json out = Json::object();
  out["app"] = project_json(project);
  return out;
}

// The checked members of a PATCH body, in the order they are checked.
Result<db::ProjectUpdate, ApiError> checked_update(UpdateProject body) {
  db::ProjectUpdate update;
  if (body.slug) {
    WEXO_TRY(std::string slug, derive_project_slug(body.slug, ""));
    update.slug = std::move(slug);
  }
  if (body.name) {
    WEXO_TRY(std::string name, required_text_field("name", *body.name, kMaxAppNameBytes));
    update.name = std::move(name);
  }
  WEXO_TRY(TextFieldUpdate description, text_field_update("description", body.description, kMaxAppDescriptionBytes));
  if (description.changes()) update.description = description.new_value();
  if (body.gateway_id) {
    const std::string trimmed(trim_whitespace(*body.gateway_id));
    WEXO_CHECK(validate_protocol_identifier("agent gateway id", trimmed));
    update.gateway_id = trimmed;
  }
  update.enabled = body.enabled;
  update.binding_ids = std::move(body.binding_ids);
  return update;
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> list_apps(const AppState& state, const net::HttpHeaders& headers) {
  WEXO_CO_TRY(const auth::AuthorizedOperator caller,
              auth::require_operator(state, headers, DeploymentOperation::project_read));
  std::vector<db::ProjectRecord> apps;
  if (caller.is_admin()) {
    WEXO_CO_TRY(apps, co_await state.database.list_projects());
  } else {
    auto listing = state.database.list_owned_projects(caller.claims->subject);
    WEXO_CO_TRY(apps, co_await std::move(listing));
  }
  Json listed = Json::array();
  auto& items = listed.get_ref<Json::array_t&>();
  items.reserve(apps.size());
  for (const db::ProjectRecord& app : apps) items.push_back(project_json(app));
  Json out = Json::object();
  out["apps"] = std::move(listed);
  co_return out;
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_app(const AppState& state,
                                                                       const net::HttpHeaders& headers,
                                                                       router::JsonBody<CreateProject> body) {
  WEXO_CO_TRY(const auth::AuthorizedOperator caller,
              auth::require_operator(state, headers, DeploymentOperation::project_write));
  WEXO_CO_TRY(std::string name, required_text_field("name", body.value.name, kMaxAppNameBytes));
  WEXO_CO_TRY(std::string slug, derive_project_slug(body.value.slug, name));
  WEXO_CO_TRY(std::optional<std::string> description,
              optional_text_field("description", body.value.description, kMaxAppDescriptionBytes));
  db::NewProject project{.id = Uuid::new_v4(),
                         .owner_user_id = auth::owner_of(caller),
                         .slug = std::move(slug),
                         .name = std::move(name),
                         .description = std::move(description)};
  auto creating = state.database.create_project(std::move(project));
  WEXO_CO_TRY(const db::ProjectRecord created, co_await std::move(creating));
  co_return router::WithStatus<Json>{201, app_answer(created)};
}

asio::awaitable<Result<Json, ApiError>> get_app(const AppState& state, const net::HttpHeaders& headers, AppIdParam id) {
  WEXO_CO_TRY(const db::ProjectRecord app,
              co_await auth::authorize_project_by_id(*id, state, headers, DeploymentOperation::project_read));
  co_return app_answer(app);
}

asio::awaitable<Result<Json, ApiError>> update_app(const AppState& state, const net::HttpHeaders& headers,
                                                   AppIdParam id, router::JsonBody<UpdateProject> body) {
  WEXO_CO_TRY(const db::ProjectRecord app,
              co_await auth::authorize_project_by_id(*id, state, headers, DeploymentOperation::project_write));
  WEXO_CO_TRY(db::ProjectUpdate update, checked_update(std::move(body.value)));
  if (update.gateway_id) {
    // The gateway goes onto the primary deployment: the same check as assigning it there.
    WEXO_CO_TRY(const auth::AuthorizedOperator caller,
                auth::require_operator(state, headers, DeploymentOperation::project_write));
    const std::optional<std::string> owner = auth::owner_of(caller);
    auto checking = auth::require_active_gateway_authorization(state.database, owner, *update.gateway_id);
    WEXO_CO_CHECK(co_await std::move(checking));
  }
  auto updating = state.database.update_project(app.id, std::move(update));
  WEXO_CO_TRY(const db::ProjectRecord updated, co_await std::move(updating));
  co_return app_answer(updated);
}

asio::awaitable<Result<net::HttpResponse, ApiError>> delete_app(const AppState& state, const net::HttpHeaders& headers,
                                                                AppIdParam id) {
  WEXO_CO_TRY(const db::ProjectRecord app,
              co_await auth::authorize_project_by_id(*id, state, headers, DeploymentOperation::project_write));
  WEXO_CO_CHECK(co_await state.database.delete_project(app.id));
  co_return router::no_content();
}

}  // namespace wexo::server::api
