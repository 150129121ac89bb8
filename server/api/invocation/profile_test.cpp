/*
 * Runs one chat call against a chosen profile version on an operator's behalf and answers with the
 * completion and the version that produced it. Control passes in a fixed order: authorization,
 * profile lookup, version resolution, request building and validation, opening the trace, the
 * provider run, closing the trace. A return before the trace is opened leaves no trace row, while
 * a return after the run goes through one of the finish functions. One fresh UUID ties the trace,
 * its span and the dispatched invocation together. The route handler at the end only unwraps its
 * extractors and delegates.
 */
#include "server/api/invocation/profile_test.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "common/json/member.hpp"
#include "runtime/providers/chat_messages.hpp"
#include "server/api/invocation/capability_chat_io.hpp"
#include "server/api/invocation/capability_targets.hpp"
#include "server/api/invocation/chat_invocation.hpp"
#include "server/api/invocation/chat_request.hpp"
#include "server/api/invocation/invocation_admission.hpp"
#include "server/api/invocation/invocation_trace.hpp"
#include "server/api/invocation/trace_summaries.hpp"
#include "server/api/models/invocation_models.hpp"
#include "server/api/profiles/runtime_settings.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/trace_rows.hpp"

namespace wexo::server::api {

namespace {

// The test's chat request: an input with a `messages` member (of any type) is sent as it is.
Json test_request(const TestProfile& body, const std::string& profile_slug) {
  // Such an input keeps its own `model`, `stream` and `user`, and `body.user` is not copied into
  // it, though it still serves as the rollout's selection key. Without the member the whole input
  // becomes one user message: for input "hi" and no user, the request is that message with
  // `stream` false and `user` null.
  if (json::find_member(body.input, "messages") != nullptr) return body.input;
  Json request = Json::object();
  request["model"] = profile_slug;
  request["messages"] = single_user_message(body.input);
  request["stream"] = false;
  request["user"] = body.user ? Json(*body.user) : Json(nullptr);
  return request;
}

// Preview only for an OpenClaw capability whose source does not say `managed` false, on a version
// that is not the profile's active one.
bool previews_persona(const db::AgentProfileRow& profile, const db::ResolvedProfileCapabilityRow& resolved) {
  if (resolved.provider_type != "openclaw") return false;
  const Json* managed = json::find_member(resolved.source, "managed");
  // Only a boolean false opts out. A missing member, or one of another type such as the string
  // "false", passes on to the version comparison.
  if (managed != nullptr && managed->is_boolean() && !managed->get<bool>()) return false;
  return profile.active_version_id != resolved.profile_version_id;
}

}  // namespace

// `state` and `headers` are references held across suspensions, so the caller must keep both alive
// until the awaitable has finished; the slug and the body are owned by the coroutine frame.
asio::awaitable<Result<Json, ApiError>> test_profile(const AppState& state, const net::HttpHeaders& headers,
                                                     std::string slug, Uuid profile_id, TestProfile body) {
  // Each awaitable is made in a statement of its own and then awaited, the pattern explained for
  // g++ 12 in dispatch_invocation; keep it when adding calls.
  auto guarding = auth::authorize_project_by_slug(slug, state, headers, true);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(guarding));
  // The lookup takes the App's id along with the profile's, so authorization for one App does not
  // open a profile by its id alone.
  auto reading = state.database.get_project_profile(app.id, profile_id);
  WEXO_CO_TRY(const db::AgentProfileRow profile, co_await std::move(reading));
  // Tested after authorization, so a caller without access gets the authorization error even when
  // the capability is wrong too.
  if (body.capability != "chat") {
    co_return unexpected(ApiError::invalid("the profile test endpoint currently accepts chat input"));
  }
  // The database method takes its arguments by reference: every one is a named local here.
  const std::string selector = profile.id.to_string();
  // The resolution is asked for this fixed kind, which equals `body.capability` once the check
  // above has passed.
  const std::string kind = "chat";
  auto resolving = state.database.resolve_invocation_profile(app.id, selector, body.version_id, kind, body.user);
  WEXO_CO_TRY(const db::ResolvedProfileCapabilityRow resolved, co_await std::move(resolving));

  // Built only after the resolution, because the default `model` is the resolved slug. An input
  // passed through unchanged gets its first checks from the validation on the next line.
  Json request = test_request(body, resolved.profile_slug);
  WEXO_CO_CHECK(validate_chat_request(request));
  std::optional<std::string> preview_mode;
  if (previews_persona(profile, resolved)) {
    if (auto laid = runtime::build_chat_messages(request, resolved.persona); !laid) {
      co_return unexpected(ApiError::invalid(std::move(laid).error()));
    }
    preview_mode = std::string(kPersonaOverlay);
  }

  // The same id becomes the trace's request id, the span's id and the invocation id given to the
  // provider call, so the records of one test can be joined on it.
  const Uuid invocation_id = Uuid::new_v4();
  std::optional<Uuid> session_id;
  // A capability without a gateway id skips the relay lookup, and the trace is then stored without
  // a gateway session.
  if (const auto gateway_id = capability_gateway_id(resolved)) {
    auto looking = state.relay.session_for_gateway(*gateway_id);
    session_id = co_await std::move(looking);
  }
  // Both summaries, this one and the trace's `request`, must be taken before `request` is moved
  // into the invocation below.
  Json input_summary = chat_trace_input_summary(request, collect_image_url_parts(request));
  // Overwrites whatever the summary holds under `model`: a request passed through unchanged may
  // name some other model, while the trace should show the profile that ran.
  input_summary["model"] = resolved.profile_slug;
  input_summary["previewMode"] = preview_mode ? Json(*preview_mode) : Json(nullptr);
  db::NewEndpointTrace trace{.request_id = invocation_id,
                             .endpoint_id = std::nullopt,
                             .project_id = app.id,
                             .gateway_session_id = session_id,
                             .profile_id = resolved.profile_id,
                             .profile_version_id = resolved.profile_version_id,
                             .operation = "profile.test",
                             .provider_key = resolved.provider_key,
                             .capability_kind = resolved.capability_kind,
                             .selection_key = body.user,
                             .request = summarize_chat_input(request)};
  // `model` names the capability's resource when it has one, else the profile slug: a resource id
  // "agent-7" is recorded as "agent-7", an absent one as the slug.
  db::NewTraceSpan span{.id = invocation_id,
                        .trace_id = Uuid(),
                        .parent_span_id = std::nullopt,
                        .name = "agent.test",
                        .kind = "provider",
                        .observation_type = "generation",
                        .provider_key = resolved.provider_key,
                        .capability_kind = "chat",
                        .model = resolved.resource_id.value_or(resolved.profile_slug),
                        .model_parameters = runtime_settings_from_config(resolved.capability_config),
                        .input_summary = std::move(input_summary),
                        .attributes = profile_span_attributes(resolved)};
  // Opened before the provider is called: if this write fails, the function returns and nothing
  // runs untraced.
  auto opening = open_invocation_trace(state.database, trace, std::move(span));
  WEXO_CO_CHECK(co_await std::move(opening));

  const auto timeout = request_timeout_from_settings(resolved.runtime, state.config->request_timeout);
  // The start time is taken after the trace has been written, so the database work before it does
  // not count towards the run.
  const InvocationTrace recorded{invocation_id, std::chrono::steady_clock::now()};
  auto invoking = invoke_chat_capability(timeout, std::move(request), state, slug, resolved, app.id, invocation_id);
  auto outcome = co_await std::move(invoking);
  if (!outcome) {
    // A test that failed is recorded "failed", whatever the error.
    auto failing = finish_invocation_failure(state.database, recorded, std::move(outcome).error(), "failed");
    co_return unexpected(co_await std::move(failing));
  }
  // Moving `output` leaves `metadata` intact, since they are separate members; the completion
  // start is read from the latter.
  auto finishing = finish_chat_success(state.database, recorded, resolved.profile_slug, std::move(outcome->output),
                                       completion_start_of(outcome->metadata));
  ChatSuccess done = co_await std::move(finishing);

  Json reply = Json::object();
  reply["output"] = std::move(done.completion);
  reply["profileId"] = resolved.profile_id.to_string();
  // Taken from the resolution and not from the request, so that a test without a pinned version
  // still tells which one the rollout chose.
  reply["versionId"] = resolved.profile_version_id.to_string();
  reply["version"] = json::json_integer(resolved.version_number);
  reply["providerKey"] = resolved.provider_key;
  reply["latencyMs"] = json::json_integer(done.elapsed_ms);
  reply["previewMode"] = preview_mode ? Json(*preview_mode) : Json(nullptr);
  co_return reply;
}

// Moves the extracted values into test_profile, which owns them from then on; `state` and
// `headers` are passed on as references.
asio::awaitable<Result<Json, ApiError>> post_app_profile_test(const AppState& state, const net::HttpHeaders& headers,
                                                              ProfileAppSlug slug, ProfileId id,
                                                              router::JsonBody<TestProfile> body) {
  auto testing = test_profile(state, headers, std::move(slug.value), id.value, std::move(body.value));
  co_return co_await std::move(testing);
}

}  // namespace wexo::server::api
