/*
 * Serves the list, creation, update and deletion of an App's runtime deployments. Each handler
 * first resolves the slug to an App the caller may read or write, and from then on works with the
 * App's id. Deployment names go through normalize_slug before they reach the database, so
 * different spellings that normalize alike address one deployment. Answers are built from a stored
 * row through deployment_answer or load_deployment_view, which read gateways and apply states
 * afresh. Update and delete also tell the gateways concerned, after the change has been made.
 */
#include "server/api/deployment_routes.hpp"

#include <string>
#include <vector>

#include "server/api/deployment_views.hpp"
#include "server/api/slug.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"

namespace wexo::server::api {

namespace {

// `write` picks the access asked for: false for the list, true for the three handlers that change
// something. Each handler awaits this first, so a refused caller learns nothing about names or
// settings.
asio::awaitable<Result<db::ProjectRecord, ApiError>> deployment_app(const AppState& state,
                                                                    const net::HttpHeaders& headers,
                                                                    const DeploymentAppSlug& slug, bool write) {
  co_return co_await auth::authorize_project_by_slug(*slug, state, headers, write);
}

}  // namespace

// The row is consumed: its contents move into the view. A caller that still needs the row must
// copy it first, as update_runtime_deployment does.
asio::awaitable<Result<OrderedJson, ApiError>> deployment_answer(const AppState& state, db::RuntimeDeploymentRow row) {
  auto loading = load_deployment_view(state.database, std::move(row));
  WEXO_CO_TRY(const DeploymentView view, co_await std::move(loading));
  OrderedJson out = OrderedJson::object();
  out["deployment"] = project_deployment_json(view);
  co_return out;
}

// Authorization and the row list come first, then the views are loaded one at a time in row order,
// which keeps the order of the answer that of list_deployments.
asio::awaitable<Result<OrderedJson, ApiError>> list_runtime_deployments(const AppState& state,
                                                                        const net::HttpHeaders& headers,
                                                                        DeploymentAppSlug slug) {
  WEXO_CO_TRY(const db::ProjectRecord app, co_await deployment_app(state, headers, slug, false));
  WEXO_CO_TRY(std::vector<db::RuntimeDeploymentRow> rows, co_await state.database.list_deployments(app.id));
  OrderedJson out = OrderedJson::object();
  out["deployments"] = OrderedJson::array();
  // Each view costs two reads, so three deployments take six reads after the list itself. The
  // first failing read ends the request with its error; a partial list is not returned.
  for (db::RuntimeDeploymentRow& row : rows) {
    auto loading = load_deployment_view(state.database, std::move(row));
    WEXO_CO_TRY(const DeploymentView view, co_await std::move(loading));
    out["deployments"].push_back(project_deployment_json(view));
  }
  co_return out;
}

asio::awaitable<Result<router::WithStatus<OrderedJson>, ApiError>> create_runtime_deployment(
    const AppState& state, const net::HttpHeaders& headers, DeploymentAppSlug slug,
    router::JsonBody<CreateRuntimeDeployment> body) {
  WEXO_CO_TRY(const db::ProjectRecord app, co_await deployment_app(state, headers, slug, true));
  WEXO_CO_TRY(std::string name, normalize_slug(body.value.name));
  // The default runs through the same check as a given value, so what is stored has passed
  // validate_trace_mode either way.
  WEXO_CO_TRY(std::string trace_mode, validate_trace_mode(body.value.trace_mode.value_or("summary")));
  // The id is made here, not taken from the body, and the project id comes from the authorized
  // App, so a caller cannot place the deployment in another App.
  db::NewRuntimeDeployment deployment{.id = Uuid::new_v4(),
                                      .project_id = app.id,
                                      .name = std::move(name),
                                      .config_sync_enabled = body.value.config_sync_enabled.value_or(true),
                                      .trace_mode = std::move(trace_mode),
                                      .remote_invocation_enabled =
                                          body.value.remote_invocation_enabled.value_or(false)};
  auto creating = state.database.create_deployment(std::move(deployment));
  WEXO_CO_TRY(db::RuntimeDeploymentRow row, co_await std::move(creating));
  // The deployment exists by now. An error while its view is read reaches the caller instead of
  // the 201, but does not undo the creation.
  auto answering = deployment_answer(state, std::move(row));
  WEXO_CO_TRY(OrderedJson answer, co_await std::move(answering));
  co_return router::WithStatus<OrderedJson>{201, std::move(answer)};
}

asio::awaitable<Result<OrderedJson, ApiError>> update_runtime_deployment(
    const AppState& state, const net::HttpHeaders& headers, DeploymentAppSlug slug, DeploymentName deployment,
    router::JsonBody<UpdateRuntimeDeployment> body) {
  WEXO_CO_TRY(const db::ProjectRecord app, co_await deployment_app(state, headers, slug, true));
  WEXO_CO_TRY(std::string name, normalize_slug(*deployment));
  // Stays empty when the body has no trace mode, and is passed on empty, which keeps "not given"
  // apart from a value. The other two settings travel as the body's own optionals for the same
  // reason.
  std::optional<std::string> trace_mode;
  if (body.value.trace_mode) {
    WEXO_CO_TRY(trace_mode, validate_trace_mode(*body.value.trace_mode));
  }
  auto updating =
      state.database.update_deployment_settings(app.id, std::move(name), body.value.config_sync_enabled,
                                                std::move(trace_mode), body.value.remote_invocation_enabled);
  WEXO_CO_TRY(db::RuntimeDeploymentRow row, co_await std::move(updating));
  // Copies the row, since the original is moved into the answer below while the notification needs
  // its id.
  const std::vector<db::RuntimeDeploymentRow> changed{row};
  // Runs after the update so that gateways hear of settings already stored. If the assignments
  // cannot be read, the request ends with that error although the new settings stay.
  WEXO_CO_CHECK(co_await notify_deployment_gateways(state, changed));
  auto answering = deployment_answer(state, std::move(row));
  co_return co_await std::move(answering);
}

// The order is fixed: find the row, read its gateways, delete, then notify. The row is needed
// first because both the gateway lookup and the later events use its id, not its name.
asio::awaitable<Result<net::HttpResponse, ApiError>> delete_runtime_deployment(const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               DeploymentAppSlug slug,
                                                                               DeploymentName deployment) {
  WEXO_CO_TRY(const db::ProjectRecord app, co_await deployment_app(state, headers, slug, true));
  WEXO_CO_TRY(const std::string name, normalize_slug(*deployment));
  auto finding = state.database.get_deployment_by_name(app.id, name);
  WEXO_CO_TRY(const db::RuntimeDeploymentRow row, co_await std::move(finding));
  // Read before the delete, which takes the assignments with it.
  WEXO_CO_TRY(const std::vector<std::string> gateway_ids, co_await state.database.list_deployment_gateway_ids(row.id));
  auto deleting = state.database.delete_secondary_deployment(app.id, name);
  WEXO_CO_TRY(const bool deleted, co_await std::move(deleting));
  // False does not say why nothing was deleted, so the row is read again. A primary deployment
  // gives the Conflict, a row that is there but not primary gives NotFound, and a row that has
  // vanished ends with the lookup's own error.
  if (!deleted) {
    auto rereading = state.database.get_deployment_by_name(app.id, name);
    WEXO_CO_TRY(const db::RuntimeDeploymentRow current, co_await std::move(rereading));
    if (current.is_primary) {
      co_return unexpected(ApiError::conflict("the primary runtime deployment cannot be deleted"));
    }
    co_return unexpected(ApiError::not_found());
  }
  // Uses the ids saved before the delete. notify_deployment_gateways would not do here, because it
  // reads the assignments from the database and they are gone by now.
  for (const std::string& gateway_id : gateway_ids) {
    auto offer = state.relay.notify_runtime_config_changed(gateway_id, std::vector<Uuid>{row.id});
    co_await std::move(offer);
  }
  co_return router::no_content();
}

}  // namespace wexo::server::api
