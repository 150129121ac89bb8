#include "server/api/invocation/chat_completions_route.hpp"

#include <limits>

#include "common/json/member.hpp"
#include "server/api/invocation/capability_targets.hpp"
#include "server/api/invocation/chat_completion_response.hpp"
#include "server/api/invocation/chat_request.hpp"
#include "server/api/invocation/invocation_admission.hpp"
#include "server/api/invocation/invocation_trace.hpp"
#include "server/api/invocation/trace_summaries.hpp"
#include "server/api/models/invocation_models.hpp"
#include "server/db/trace_rows.hpp"

namespace wexo::server::api {

namespace {

// A non-negative integer `completionStartMs` of the provider's metadata.
std::optional<std::int64_t> completion_start_of(const Json& metadata) {
  const Json* member = json::find_member(metadata, "completionStartMs");
  if (member == nullptr) return std::nullopt;
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (member->is_number_integer() && member->get<std::int64_t>() >= 0) return member->get<std::int64_t>();
  return std::nullopt;
}

Json choice_count_summary(const Json& completion) {
  const Json* choices = json::find_member(completion, "choices");
  Json summary = Json::object();
  summary["choiceCount"] = json::json_unsigned(choices != nullptr && choices->is_array() ? choices->size() : 0);
  return summary;
}

Json profile_span_attributes(const db::ResolvedProfileCapabilityRow& profile) {
  Json attributes = Json::object();
  attributes["profileId"] = profile.profile_id.to_string();
  attributes["profileVersionId"] = profile.profile_version_id.to_string();
  attributes["version"] = json::json_integer(profile.version_number);
  attributes["capabilityId"] = profile.capability_id.to_string();
  return attributes;
}

// The profile path, after admission.
asio::awaitable<Result<net::HttpResponse, ApiError>> run_profile_invocation(const AppState& state,
                                                                          const db::ProjectRow& project,
                                                                          db::ResolvedProfileCapabilityRow profile,
                                                                          std::optional<std::string> selection_key,
                                                                          Json body) {
  const Uuid invocation_id = Uuid::new_v4();
  std::optional<Uuid> session_id;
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
                             .request = summarize_chat_input(body)};
  auto inserting = state.database.insert_endpoint_trace(trace);
  WEXO_CO_TRY(const Uuid trace_id, co_await std::move(inserting));
  db::NewTraceSpan span{.id = invocation_id,
                        .trace_id = trace_id,
                        .parent_span_id = std::nullopt,
                        .name = "agent.invoke",
                        .kind = "provider",
                        .observation_type = "generation",
                        .provider_key = profile.provider_key,
                        .capability_kind = "chat",
                        .model = profile.resource_id.value_or(profile.profile_slug),
                        .model_parameters = model_parameters_of(profile.capability_config),
                        .input_summary = chat_trace_input_summary(body, collect_image_url_parts(body)),
                        .attributes = profile_span_attributes(profile)};
  auto opening = state.database.insert_trace_span(span);
  WEXO_CO_CHECK(co_await std::move(opening));

  const auto timeout = request_timeout_from_settings(profile.runtime, state.config->request_timeout);
  const InvocationTrace recorded{invocation_id, std::chrono::steady_clock::now()};
  auto invoking =
      invoke_chat_capability(timeout, std::move(body), state, project.slug, profile, project.id, invocation_id);
  auto outcome = co_await std::move(invoking);
  if (!outcome) {
    auto failing = finish_invocation_failure(state.database, recorded, std::move(outcome).error());
    co_return unexpected(co_await std::move(failing));
  }
  const std::optional<std::int64_t> completion_start = completion_start_of(outcome->metadata);
  Json completion = chat_completion_response(invocation_id, profile.profile_slug, std::move(outcome->output));
  std::optional<Json> usage;
  if (const Json* member = json::find_member(completion, "usage")) usage = *member;
  auto finishing = finish_invocation_success(state.database, recorded, completion, completion_start,
                                             std::move(usage), choice_count_summary(completion));
  co_await std::move(finishing);
  co_return with_invocation_id_header(invocation_id, completion);
}

}  // namespace

asio::awaitable<Result<net::HttpResponse, ApiError>> create_chat_completion(const AppState& state,
                                                                          std::optional<std::string> project_slug,
                                                                          const net::HttpHeaders& headers, Json body) {
  auto authenticating = authenticate_project_request(state, headers);
  WEXO_CO_TRY(AuthenticatedCaller caller, co_await std::move(authenticating));
  WEXO_CO_CHECK(validate_chat_request(body));
  WEXO_CO_TRY(std::optional<std::string> model, prepare_chat_body(body));

  std::optional<db::ProjectRow> project;
  if (project_slug) {
    auto loading = load_invocation_app(state, std::move(*project_slug));
    WEXO_CO_TRY(project, co_await std::move(loading));
  } else if (!caller.is_operator()) {
    auto loading = load_invocation_app(state, caller.api_key->project_id);
    WEXO_CO_TRY(project, co_await std::move(loading));
  } else {
    // The operator's endpoint path on the unscoped route is not served here.
    co_return unexpected(ApiError::not_found());
  }
  if (!model) co_return unexpected(ApiError::model_required());
  WEXO_CO_CHECK(check_key_for_app(caller, project->id, &auth::ApiKeyPermissions::chatCompletions));
  std::optional<std::string> selection_key = chat_selection_key(body);
  auto resolving = resolve_caller_profile(state, caller, *project, *model, "chat", selection_key);
  WEXO_CO_TRY(db::ResolvedProfileCapabilityRow profile, co_await std::move(resolving));
  auto running = run_profile_invocation(state, *project, std::move(profile), std::move(selection_key), std::move(body));
  co_return co_await std::move(running);
}

asio::awaitable<Result<net::HttpResponse, ApiError>> post_project_chat_completion(
    const AppState& state, router::Param<"project_slug"> slug, const net::HttpHeaders& headers,
    router::JsonBody<Json> body) {
  auto creating = create_chat_completion(state, std::move(slug.value), headers, std::move(body.value));
  co_return co_await std::move(creating);
}

}  // namespace wexo::server::api
