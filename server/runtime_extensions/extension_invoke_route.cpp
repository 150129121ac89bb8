/*
 * Runs one capability of an App for a runtime extension and brackets the run with a trace and a
 * span. The caller's credential and the App's setting are checked first, then both records are
 * opened, the capability runs, and complete_extension_records closes them on failure and success
 * alike. One random id ties the trace, the span and the run together, so opening and closing must
 * use the same one.
 */
#include "server/runtime_extensions/extension_invoke_route.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "gateway/runtime_extension/runtime_extension.hpp"
#include "server/api/invocation/runtime_profile_capability.hpp"
#include "server/auth/random_secret.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/trace_rows.hpp"
#include "server/runtime_extensions/extension_records.hpp"

namespace wexo::server::runtime_extensions {

namespace {

// Serves as the trace's operation and as the span's name, so the two rows stay in step.
constexpr std::string_view kEffectOperation = "runtime.extension.effect";

// What the trace and the span keep of the request: never its input or tool.
Json request_summary(const std::string& extension_id, const api::RuntimeProfileInvocation& invocation) {
  Json summary = Json::object();
  summary["capability"] = invocation.capability;
  summary["extensionId"] = extension_id;
  summary["operationId"] = invocation.operationId;
  summary["profileId"] = invocation.profileId.to_string();
  summary["profileVersionId"] = invocation.profileVersionId.to_string();
  return summary;
}

}  // namespace

Result<const gateway::RuntimeExtension*, ApiError> authenticate_extension(const AppState& state,
                                                                          std::string_view extension_id,
                                                                          const net::HttpHeaders& headers) {
  // "Bearer " only: the Server's own scheme word is not an extension's.
  const auto presented = auth::project_api_key_token(headers);
  // A missing credential, an unknown extension id and a wrong credential get the same answer, so
  // the reply does not tell which ids are configured.
  if (!presented) return unexpected(ApiError::unauthorized());
  const gateway::RuntimeExtension* extension =
      gateway::find_runtime_extension(state.config->runtime_extensions, extension_id);
  // The null test has to come first, and it also means a successful result never holds a null
  // pointer; the route below dereferences it unchecked.
  if (extension == nullptr || !extension->credential_matches(*presented)) return unexpected(ApiError::unauthorized());
  return extension;
}

asio::awaitable<Result<Json, ApiError>> invoke_runtime_extension_effect(
    const AppState& state, EffectExtension extension_id, EffectProject project_id, const net::HttpHeaders& headers,
    router::JsonBody<api::RuntimeProfileInvocation> body) {
  WEXO_CO_TRY(const gateway::RuntimeExtension* extension, authenticate_extension(state, extension_id.value, headers));

  auto reading_setting = state.database.get_project_runtime_extension(project_id.value);
  WEXO_CO_TRY(const auto setting, co_await std::move(reading_setting));
  // A valid credential is not enough: an extension "a" calling for an App whose setting names "b"
  // ends here.
  if (!setting || !setting->enabled || setting->extension_id != extension->id()) {
    co_return unexpected(ApiError::forbidden());
  }
  auto reading_project = state.database.get_project(project_id.value);
  WEXO_CO_TRY(const db::ProjectRecord project, co_await std::move(reading_project));

  const api::RuntimeProfileInvocation& invocation = *body;
  WEXO_CO_TRY(const Uuid request_id, auth::new_random_id());
  const Json summary = request_summary(extension->id(), invocation);
  db::NewEndpointTrace trace;
  trace.request_id = request_id;
  trace.project_id = project.id;
  trace.profile_id = invocation.profileId;
  trace.profile_version_id = invocation.profileVersionId;
  trace.operation = std::string(kEffectOperation);
  trace.capability_kind = invocation.capability;
  trace.selection_key = invocation.operationId;
  trace.request = summary;
  db::NewTraceSpan span;
  span.id = request_id;
  span.name = std::string(kEffectOperation);
  span.kind = "runtime_extension";
  span.observation_type = "span";
  span.capability_kind = invocation.capability;
  span.input_summary = summary;
  span.attributes = Json::object({{"extensionId", extension->id()}});
  auto opening = state.database.open_endpoint_trace(trace, span);
  // Once this succeeds the rows exist, so each return below completes them first; a new early
  // return has to do the same or they stay pending.
  WEXO_CO_CHECK(co_await std::move(opening));

  // Taken after the opening write, so the recorded time covers the run and not that write.
  const auto started = std::chrono::steady_clock::now();
  auto running = api::invoke_runtime_profile_capability(state, project, invocation, request_id);
  auto outcome = co_await std::move(running);
  if (!outcome) {
    // The display text is read here while the error is whole; the return below moves the error
    // out.
    auto completing = complete_extension_records(state.database, request_id, started, "failed", std::nullopt,
                                                 outcome.error().display());
    co_await std::move(completing);
    co_return unexpected(std::move(outcome).error());
  }
  // The output is copied into the records, which leaves the original intact to be moved into the
  // reply.
  auto completing =
      complete_extension_records(state.database, request_id, started, "completed", *outcome, std::nullopt);
  co_await std::move(completing);
  Json reply = Json::object();
  reply["output"] = std::move(outcome).value();
  co_return reply;
}

}  // namespace wexo::server::runtime_extensions
