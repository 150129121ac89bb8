/*
 * Lists the configured extensions as manifests, and reads, replaces or removes the one binding of
 * an App. Each handler starts with its guard, and a refusal ends the call there. The App routes
 * take the project from that guard and use its id, not the slug, for the database; the guard's
 * last argument is false to read and true to change.
 */
#include "server/runtime_extensions/extension_settings_routes.hpp"

#include <vector>

#include "server/auth/operator_guards.hpp"
#include "server/db/release_rows.hpp"
#include "server/router/reply.hpp"

namespace wexo::server::runtime_extensions {

namespace {

// The key is present even without a binding: a null argument gives {"runtimeExtension": null}.
Json binding_answer(Json binding) {
  Json out = Json::object();
  out["runtimeExtension"] = std::move(binding);
  return out;
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> list_runtime_extensions(const AppState& state,
                                                                const net::HttpHeaders& headers) {
  // This guard is not awaited and yields no project, since the list belongs to no App.
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, auth::DeploymentOperation::deployment_read));
  std::vector<gateway::RuntimeExtensionManifest> manifests;
  manifests.reserve(state.config->runtime_extensions.size());
  for (const auto& extension : state.config->runtime_extensions) manifests.push_back(extension.manifest());
  Json out = Json::object();
  out["runtimeExtensions"] = gateway::runtime_extension_manifests_to_json(manifests);
  co_return out;
}

asio::awaitable<Result<Json, ApiError>> get_project_extension(const AppState& state, const net::HttpHeaders& headers,
                                                              AppSlug slug) {
  auto guarding = auth::authorize_project_by_slug(*slug, state, headers, false);
  WEXO_CO_TRY(auto project, co_await std::move(guarding));
  WEXO_CO_TRY(auto binding, co_await state.database.get_project_runtime_extension(project.id));
  // Having no binding is a normal answer here, whereas the delete below reports it as NotFound.
  co_return binding_answer(binding ? api::project_runtime_extension_json(*binding) : Json(nullptr));
}

asio::awaitable<Result<Json, ApiError>> put_project_extension(const AppState& state, const net::HttpHeaders& headers,
                                                              AppSlug slug,
                                                              router::JsonBody<api::SetProjectRuntimeExtension> body) {
  auto guarding = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(auto project, co_await std::move(guarding));
  const api::SetProjectRuntimeExtension& set = body.value;
  // The id is looked up before the other fields are checked, so a body with an unknown extension
  // and bad metadata is answered for the extension.
  const gateway::RuntimeExtension* extension =
      gateway::find_runtime_extension(state.config->runtime_extensions, set.extensionId);
  if (!extension) co_return unexpected(ApiError::invalid("runtime extension is not configured"));
  WEXO_CO_TRY(auto release_ref, api::normalize_active_release_ref(set.activeReleaseRef));
  WEXO_CO_CHECK(api::check_runtime_extension_metadata(set.metadata));
  // All checks are done by now, so a refused body leaves the stored binding as it was. An absent
  // enabled becomes true, while an explicit false is kept.
  auto storing = state.database.upsert_project_runtime_extension(
      project.id, extension->id(), set.enabled.value_or(true), std::move(release_ref), set.metadata);
  WEXO_CO_TRY(auto stored, co_await std::move(storing));
  co_return binding_answer(api::project_runtime_extension_json(stored));
}

asio::awaitable<Result<net::HttpResponse, ApiError>> delete_project_extension(const AppState& state,
                                                                              const net::HttpHeaders& headers,
                                                                              AppSlug slug) {
  auto guarding = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(auto project, co_await std::move(guarding));
  WEXO_CO_TRY(const std::int64_t removed, co_await state.database.delete_project_runtime_extension(project.id));
  // The count of removed rows decides the answer: a first delete removes 1 and succeeds, a repeat
  // removes 0 and gets NotFound.
  if (removed == 0) co_return unexpected(ApiError::not_found());
  co_return router::no_content();
}

}  // namespace wexo::server::runtime_extensions
