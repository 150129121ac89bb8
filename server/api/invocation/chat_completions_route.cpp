/*
 * Answers chat completion requests, with or without an App slug in the path, through
 * create_chat_completion. That coroutine authenticates the caller, validates and prepares the
 * body, finds the App and resolves the model to a profile capability or a stored endpoint. Each
 * kind of target has its own coroutine, which opens a trace under a new invocation id, runs the
 * provider and finishes the trace as a success or a failure. The profile path builds its provider
 * while the trace is being written, whereas the endpoint path waits for the trace first.
 */
#include "server/api/invocation/chat_completions_route.hpp"

#include <memory>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "common/json/member.hpp"
#include "server/api/invocation/capability_targets.hpp"
#include "server/api/invocation/chat_completion_response.hpp"
#include "server/api/invocation/chat_invocation.hpp"
#include "server/api/invocation/chat_request.hpp"
#include "server/api/invocation/invocation_admission.hpp"
#include "server/api/invocation/invocation_reads.hpp"
#include "server/api/invocation/invocation_trace.hpp"
#include "server/api/invocation/runtime_dispatch.hpp"
#include "server/api/invocation/trace_summaries.hpp"
#include "server/api/models/invocation_models.hpp"
#include "server/api/profiles/runtime_settings.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/trace_rows.hpp"
#include "server/relay/relayed_capability_provider.hpp"

namespace wexo::server::api {

namespace {

// The profile path, after admission.
asio::awaitable<Result<net::HttpResponse, ApiError>> run_profile_invocation(const AppState& state,
                                                                            const db::ProjectRow& project,
                                                                            SharedProfileCapability shared_profile,
                                                                            std::optional<std::string> selection_key,
                                                                            Json body) {
  // The reference stays valid across the co_awaits because shared_profile, taken by value, lives
  // in this coroutine's frame.
  const db::ResolvedProfileCapabilityRow& profile = *shared_profile;
  const Uuid invocation_id = Uuid::new_v4();
  std::optional<Uuid> session_id;
  // A capability without a gateway id leaves the session empty, and the trace is written without
  // one.
  if (const auto gateway_id = capability_gateway_id(profile)) {
    auto looking = state.relay.session_for_gateway(*gateway_id);
    session_id = co_await std::move(looking);
  }
  db::NewEndpointTrace trace{.request_id = invocation_id,
                             .endpoint_id = std::nullopt,
                             .project_id = project.id,
                             .gateway_session_id = session_id,
                             .profile_id = profile.profile_id,
                             .profile_version_id = profile.profile_version_id,
                             .operation = "chat.completions",
                             .provider_key = profile.provider_key,
                             .capability_kind = profile.capability_kind,
                             .selection_key = std::move(selection_key),
                             .request = Json()};
  // Without image parts the trace keeps the body as it is: lent to the trace while its values are
  // bound (TraceOpening::start), and taken back for the provider, instead of copied.
  const bool lends_body = !summarizing_changes_chat_input(body);
  // Exactly one of the two holds the request after this: the swap leaves `body` null, since
  // trace.request started out as null. In the other branch `body` keeps its image parts for the
  // provider and only the trace gets the summary.
  if (lends_body) {
    std::swap(trace.request, body);
  } else {
    trace.request = summarize_chat_input(body);
  }
  // The summaries below have to read through this name, because `body` may be null at this point.
  // It must not be used after the body is swapped back, when it may refer to the null value.
  const Json& request = lends_body ? trace.request : body;
  // The span has the same id as the trace's request and no parent. Its model falls back to the
  // profile slug because a missing resource id is refused only later, when the provider is built.
  db::NewTraceSpan span{.id = invocation_id,
                        .trace_id = Uuid(),
                        .parent_span_id = std::nullopt,
                        .name = "agent.invoke",
                        .kind = "provider",
                        .observation_type = "generation",
                        .provider_key = profile.provider_key,
                        .capability_kind = "chat",
                        .model = profile.resource_id.value_or(profile.profile_slug),
                        .model_parameters = runtime_settings_from_config(profile.capability_config),
                        .input_summary = chat_trace_input_summary(request, collect_image_url_parts(request)),
                        .attributes = profile_span_attributes(profile)};
  // The trace is written while the provider is resolved and built, and waited for before it runs.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const TraceOpening opening = TraceOpening::start(executor, state.database, trace, span);
  // Correct only because start has bound the request's values by the time it returns; a later read
  // of `trace` would find null. It also has to come before the body is moved into the call below.
  if (lends_body) std::swap(body, trace.request);

  const auto timeout = request_timeout_from_settings(profile.runtime, state.config->request_timeout);
  // The clock starts before the provider is built and the trace is awaited, so a duration measured
  // from here includes both.
  const InvocationTrace recorded{invocation_id, std::chrono::steady_clock::now()};
  // The address of `opening` may be passed because this frame awaits the call to its end, so
  // `opening` outlives it.
  auto invoking = invoke_chat_capability(timeout, std::move(body), state, project.slug, profile, project.id,
                                         invocation_id, &opening);
  auto outcome = co_await std::move(invoking);
  if (!outcome) {
    // A trace that could not be written is the answer, as when nothing else had run.
    auto waiting = opening.wait();
    // The call may have failed before it awaited the opening, for example on a missing resource
    // id. Waiting here makes sure that the trace exists before it is finished as failed.
    WEXO_CO_CHECK(co_await std::move(waiting));
    auto failing = finish_invocation_failure(state.database, recorded, std::move(outcome).error());
    co_return unexpected(co_await std::move(failing));
  }
  // The output is moved and the metadata read in the same argument list. They are separate
  // members, so the order of evaluation does not matter.
  auto finishing = finish_chat_success(state.database, recorded, profile.profile_slug, std::move(outcome->output),
                                       completion_start_of(outcome->metadata));
  ChatSuccess done = co_await std::move(finishing);
  co_return with_invocation_id_header(invocation_id, std::move(done.body));
}

// The binding configuration's `model`, else its `resourceId`, when that member is a non-blank string.
std::optional<std::string> endpoint_span_model(const Json& binding_config) {
  // The choice depends on presence alone: {"model":" ","resourceId":"a"} settles on `model`, finds
  // it blank and gives nothing, without going back to `resourceId`.
  const char* key = json::find_member(binding_config, "model") != nullptr ? "model" : "resourceId";
  return json::trimmed_string_member(binding_config, key);
}

Json endpoint_span_attributes(const db::EndpointTargetRow& endpoint) {
  Json attributes = Json::object();
  attributes["endpointId"] = endpoint.endpoint_id.to_string();
  attributes["profileId"] = endpoint.profile_id.to_string();
  attributes["bindingId"] = endpoint.binding_id.to_string();
  attributes["gatewayId"] = endpoint.gateway_id;
  attributes["agentId"] = endpoint.agent_id;
  return attributes;
}

// The endpoint path: the request is relayed to the endpoint's binding's gateway agent. `project_id` is
// the App the request came through, none for the admin key's unscoped road.
asio::awaitable<Result<net::HttpResponse, ApiError>> run_endpoint_invocation(const AppState& state,
                                                                             std::optional<Uuid> project_id,
                                                                             db::EndpointTargetRow endpoint,
                                                                             Json body) {
  const Uuid invocation_id = Uuid::new_v4();
  auto looking = state.relay.session_for_gateway(endpoint.gateway_id);
  const std::optional<Uuid> session_id = co_await std::move(looking);
  // There is no profile version or selection key on this path, and the provider key is the relay
  // provider's name, not one taken from a profile.
  db::NewEndpointTrace trace{.request_id = invocation_id,
                             .endpoint_id = endpoint.endpoint_id,
                             .project_id = project_id,
                             .gateway_session_id = session_id,
                             .profile_id = endpoint.profile_id,
                             .profile_version_id = std::nullopt,
                             .operation = "chat.completions",
                             .provider_key = std::string(kGatewayProviderName),
                             .capability_kind = "chat",
                             .selection_key = std::nullopt,
                             .request = summarize_chat_input(body)};
  // Model and parameters are read from the binding configuration as stored, before
  // relayed_binding_config rewrites its provider key further down.
  db::NewTraceSpan span{.id = invocation_id,
                        .trace_id = Uuid(),
                        .parent_span_id = std::nullopt,
                        .name = "agent.invoke",
                        .kind = "provider",
                        .observation_type = "generation",
                        .provider_key = std::string(kGatewayProviderName),
                        .capability_kind = "chat",
                        .model = endpoint_span_model(endpoint.binding_config),
                        .model_parameters = runtime_settings_from_config(endpoint.binding_config),
                        .input_summary = chat_trace_input_summary(body, collect_image_url_parts(body)),
                        .attributes = endpoint_span_attributes(endpoint)};
  auto opening = open_invocation_trace(state.database, trace, std::move(span));
  // Awaited before anything is relayed: a trace that cannot be written ends the call here with
  // that error, and the agent is never reached.
  WEXO_CO_CHECK(co_await std::move(opening));

  const auto timeout = endpoint_request_timeout(endpoint.request_timeout_ms, state.config->request_timeout);
  // Taken after the trace is written, so unlike on the profile path the time spent on that is not
  // included.
  const InvocationTrace recorded{invocation_id, std::chrono::steady_clock::now()};
  // Saved now because `endpoint` is moved into the provider below, while the dispatch and the
  // success step still need these values.
  std::string endpoint_name = endpoint.endpoint_name;
  std::string endpoint_slug = endpoint.endpoint_slug;
  const Uuid profile_id = endpoint.profile_id;
  endpoint.binding_config = relayed_binding_config(std::move(endpoint.binding_config));
  auto provider = std::make_shared<RelayedCapabilityProvider>(std::string(kGatewayProviderName), "chat", state.relay,
                                                              std::move(endpoint), invocation_id, timeout);
  // The runtime project is the fixed "server", as this coroutine receives at most an App id and no
  // slug. The endpoint slug is copied, not moved, because finish_chat_success takes it later.
  DispatchRequest dispatch{.runtime_project = "server",
                           .agent_name = std::move(endpoint_name),
                           .endpoint_name = endpoint_slug,
                           .capability = "chat",
                           .timeout = timeout,
                           .provider = std::move(provider),
                           .input = runtime::InvocationData::Json{std::move(body)},
                           .agent_id = profile_id,
                           .invocation_id = invocation_id};
  auto dispatching = dispatch_invocation(std::move(dispatch));
  auto outcome = co_await std::move(dispatching);
  std::optional<Json> output;
  if (outcome) {
    // Binary output is no chat answer: it fails as Internal.
    if (auto* json = outcome->data.get_if<runtime::InvocationData::Json>()) output = std::move(json->value);
  }
  // Still empty in two cases, a failed dispatch and a non-JSON output. The next line tells them
  // apart: a present `outcome` means that the dispatch worked but gave the wrong kind of data.
  if (!output) {
    ApiError failure = outcome ? ApiError::internal() : std::move(outcome).error();
    auto failing = finish_invocation_failure(state.database, recorded, std::move(failure));
    co_return unexpected(co_await std::move(failing));
  }
  // No completion start is passed here, whereas the profile path takes one from the provider's
  // metadata.
  auto finishing = finish_chat_success(state.database, recorded, endpoint_slug, std::move(*output), std::nullopt);
  ChatSuccess done = co_await std::move(finishing);
  co_return with_invocation_id_header(invocation_id, std::move(done.body));
}

}  // namespace

asio::awaitable<Result<net::HttpResponse, ApiError>> create_chat_completion(const AppState& state,
                                                                            std::optional<std::string> project_slug,
                                                                            const net::HttpHeaders& headers,
                                                                            Json body) {
  // Authentication comes first, so a caller without valid credentials gets that error even when
  // the body is malformed too.
  auto authenticating = authenticate_project_request(state, headers);
  WEXO_CO_TRY(AuthenticatedCaller caller, co_await std::move(authenticating));
  WEXO_CO_CHECK(validate_chat_request(body));
  // A missing model is not refused yet, because the error differs by road: the unscoped one below
  // answers with a plain Invalid, the App roads with model_required, and only once the App has
  // been loaded.
  WEXO_CO_TRY(std::optional<std::string> model, prepare_chat_body(body));

  std::optional<db::ProjectRow> project;
  // A slug in the path takes precedence over the key, for the operator as well. Without one, an
  // API key stands for the App it belongs to.
  if (project_slug) {
    auto loading = load_invocation_app(state, std::move(*project_slug));
    WEXO_CO_TRY(project, co_await std::move(loading));
  } else if (!caller.is_operator()) {
    // This dereference relies on a rule of AuthenticatedCaller: a caller that is not the operator
    // carries an api_key.
    auto loading = load_invocation_app(state, caller.api_key->project_id);
    WEXO_CO_TRY(project, co_await std::move(loading));
  } else {
    // The admin key names no App: the model names an endpoint of any enabled App.
    if (!model) co_return unexpected(ApiError::invalid("model is required"));
    // nullopt in place of an App id leaves the search unscoped. This branch always returns, so it
    // never reaches the key check or the profile path below.
    auto finding = state.database.resolve_endpoint(std::nullopt, std::move(*model));
    WEXO_CO_TRY(db::EndpointTargetRow endpoint, co_await std::move(finding));
    auto running = run_endpoint_invocation(state, std::nullopt, std::move(endpoint), std::move(body));
    co_return co_await std::move(running);
  }
  // From here on `project` is set, since the branch that leaves it empty has returned; the
  // dereferences below depend on that.
  if (!model) co_return unexpected(ApiError::model_required());
  // With a slug in the path, the App was chosen by the URL and not by the key, so this is where
  // the key is held against that App and its chat permission.
  WEXO_CO_CHECK(check_key_for_app(caller, project->id, &auth::ApiKeyPermissions::chatCompletions));
  // Read before `body` is moved into either path, and needed twice: for resolving the target and,
  // on the profile path, for the trace.
  std::optional<std::string> selection_key = chat_selection_key(body);
  auto resolving = resolve_caller_chat_target(state, caller, *project, *model, selection_key);
  WEXO_CO_TRY(ChatTarget target, co_await std::move(resolving));
  if (auto* endpoint = std::get_if<db::EndpointTargetRow>(&target)) {
    auto running = run_endpoint_invocation(state, project->id, std::move(*endpoint), std::move(body));
    co_return co_await std::move(running);
  }
  // Whatever is not an endpoint is taken as a profile capability; a third alternative in
  // ChatTarget would make std::get throw here. *project is passed by reference and stays alive
  // because this frame awaits the call.
  auto running = run_profile_invocation(state, *project, std::get<SharedProfileCapability>(std::move(target)),
                                        std::move(selection_key), std::move(body));
  co_return co_await std::move(running);
}

std::chrono::milliseconds endpoint_request_timeout(std::int32_t stored_ms, std::chrono::milliseconds server_timeout) {
  // A stored 0 would expire every call at once: like a negative value, it means the Server's timeout.
  if (stored_ms <= 0) return server_timeout;
  // A positive value is used as stored and not capped by the Server's timeout: 90000 gives 90
  // seconds even when the Server's is 30.
  return std::chrono::milliseconds(stored_ms);
}

asio::awaitable<Result<net::HttpResponse, ApiError>> post_chat_completion(const AppState& state,
                                                                          const net::HttpHeaders& headers,
                                                                          router::JsonBody<Json> body) {
  // nullopt leaves the choice of App to the caller's key.
  auto creating = create_chat_completion(state, std::nullopt, headers, std::move(body.value));
  co_return co_await std::move(creating);
}

asio::awaitable<Result<net::HttpResponse, ApiError>> post_project_chat_completion(const AppState& state,
                                                                                  router::Param<"project_slug"> slug,
                                                                                  const net::HttpHeaders& headers,
                                                                                  router::JsonBody<Json> body) {
  auto creating = create_chat_completion(state, std::move(slug.value), headers, std::move(body.value));
  co_return co_await std::move(creating);
}

}  // namespace wexo::server::api
