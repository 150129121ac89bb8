/*
 * Takes an application's feedback on an invocation, stores it and passes it on to the live gateway
 * session. The caller is either a deployment credential, checked against the App's owner, or a
 * caller from the project authentication, checked against the trace. Input is then redacted and
 * validated before the first write. The span is inserted, completed and scored in that order under
 * one observation id, and the relay is offered the same id and offset last.
 */
#include "server/api/trace_feedback_route.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "common/token_prefixes.hpp"
#include "gateway/telemetry/telemetry_json.hpp"
#include "server/api/feedback_text.hpp"
#include "server/api/models/view_values.hpp"
#include "server/api/project_request_auth.hpp"
#include "server/auth/operator_credential.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/trace_rows.hpp"

namespace wexo::server::api {

namespace {

using wexo::telemetry::ApplicationFeedbackOutcome;

// Feedback offsets are clamped to one day.
constexpr std::int64_t kMaxFeedbackOffsetMs = 86'400'000;

// Finds the enum value's text in its JSON word table, so stored words match those of the request
// format. A value missing from the table gives an empty string.
template <class E>
std::string wire_word(E value) {
  for (const auto& w : json::EnumTraits<E>::words) {
    if (w.value == value) return std::string(w.text);
  }
  return {};
}

// Only a fail outcome marks the span as failed. A not_applicable verdict counts as completed, like
// a pass, since the feedback itself was recorded.
std::string observation_status(ApplicationFeedbackOutcome outcome) {
  switch (outcome) {
    case ApplicationFeedbackOutcome::fail: return "failed";
    case ApplicationFeedbackOutcome::unknown: return "unknown";
    case ApplicationFeedbackOutcome::pass:
    case ApplicationFeedbackOutcome::not_applicable: break;
  }
  return "completed";
}

// Whole milliseconds from the trace's creation to now, within 0 and one day.
std::uint64_t feedback_offset_ms(Timestamp created_at) {
  // The difference is negative when the creation time lies ahead of this clock; the clamp makes it
  // 0 before the cast to unsigned. After 25 hours, 90,000,000 ms becomes 86,400,000.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - created_at).count();
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(elapsed, 0, kMaxFeedbackOffsetMs));
}

// The claims of the deployment credential the request presents, when it is one that grants
// project:write. A project key, the admin key, an expired or foreign credential and one granting
// less give none, and are then authenticated as a project key would be.
std::optional<auth::DeploymentClaims> feedback_credential(const AppState& state, const net::HttpHeaders& headers) {
  const std::optional<std::string> token = auth::authorization_token(headers);
  // Project keys are recognised by their prefix and skip credential verification.
  if (!token || token->starts_with(kProjectApiKeyPrefix)) return std::nullopt;
  const auth::DeploymentAuthority& authority = state.deployment_authority;
  auto verified = auth::authorize_deployment_credential(*token, authority, auth::DeploymentOperation::project_write,
                                                        authority.now());
  // A failed verification is not an error here: the empty result sends the request to
  // authenticate_project_request, which decides on the answer.
  if (!verified || verified->is_admin()) return std::nullopt;
  return std::move(verified->claims);
}

// The key rules; the admin key passes.
Result<void, ApiError> check_feedback_caller(const AuthenticatedCaller& caller, const db::FeedbackTraceRow& trace) {
  if (caller.is_operator()) return {};
  // Relies on a caller that is not the operator carrying a key record.
  const auth::ApiKeyRecord& key = *caller.api_key;
  if (key.project_id != trace.project_id) return unexpected(ApiError::agent_access_denied());
  if (const auto* selected = std::get_if<auth::ApiKeyScopeSelected>(&key.agent_scope)) {
    const auto& ids = selected->profileIds;
    // A trace without a profile is refused to a key limited to selected profiles, because it
    // cannot be matched with any of them.
    if (!trace.profile_id || std::find(ids.begin(), ids.end(), *trace.profile_id) == ids.end()) {
      return unexpected(ApiError::agent_access_denied());
    }
  }
  if (!auth::allows_capability(key.permissions, trace.capability_kind)) {
    return unexpected(ApiError::endpoint_access_denied());
  }
  return {};
}

}  // namespace

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> submit_trace_feedback(
    const AppState& state, const net::HttpHeaders& headers, FeedbackProjectSlug slug,
    FeedbackInvocationId invocation_id, router::JsonBody<AppFeedbackInput> body) {
  // Exactly one of credential and caller is set after this step, and each later check depends on
  // which one it is.
  const std::optional<auth::DeploymentClaims> credential = feedback_credential(state, headers);
  std::optional<AuthenticatedCaller> caller;
  if (!credential) {
    WEXO_CO_TRY(caller, co_await authenticate_project_request(state, headers));
  }
  WEXO_CO_TRY(const db::ProjectRecord app, co_await state.database.get_project_by_slug(*slug));
  // A credential speaks for the Apps its subject owns; it is refused before any trace is looked up,
  // so it cannot tell another owner's invocation ids from unknown ones.
  if (credential) {
    WEXO_CO_CHECK(
        auth::authorize_deployment_operation(credential, auth::DeploymentOperation::project_write, app.owner_user_id));
  }
  // The lookup takes the App's id as well as the invocation id, so an invocation of another App
  // ends as not found.
  WEXO_CO_TRY(const auto found, co_await state.database.get_feedback_trace(app.id, *invocation_id));
  if (!found) co_return unexpected(ApiError::not_found());
  const db::FeedbackTraceRow& trace = *found;
  // Credential requests have no caller and were already checked against the App's owner above.
  if (caller) WEXO_CO_CHECK(check_feedback_caller(*caller, trace));

  const AppFeedbackInput& input = body.value;
  // Both texts are checked before anything is stored, so refused input leaves no span behind. From
  // here on the redacted message is used, never the raw one.
  WEXO_CO_TRY(const std::optional<std::string> message, redact_feedback_message(input.message));
  WEXO_CO_TRY(const std::optional<std::string> path, validate_feedback_path(input.path));
  const std::string event = wire_word(input.event);
  const std::string outcome = wire_word(input.outcome);
  // Computed once, so the stored span and the forwarded payload carry the same offset. It serves
  // as both start and end, because feedback is a moment without duration.
  const std::uint64_t offset = feedback_offset_ms(trace.created_at);

  Json summary = Json::object();
  summary["event"] = event;
  summary["message"] = optional_json(message);
  summary["outcome"] = outcome;
  summary["path"] = optional_json(path);
  Json attributes = Json::object();
  attributes["endOffsetMs"] = offset;
  attributes["path"] = optional_json(path);
  attributes["source"] = "application";
  attributes["startOffsetMs"] = offset;

  // The id is made here because completing the span, the score, the relay payload and the reply
  // all refer to it.
  db::NewTraceSpan observation{.id = Uuid::new_v4(),
                               .trace_id = trace.id,
                               .parent_span_id = trace.root_span_id,
                               .name = event,
                               .kind = "app_feedback",
                               .observation_type = "event",
                               .attributes = std::move(attributes)};
  WEXO_CO_CHECK(co_await state.database.insert_trace_span(observation));
  std::optional<std::string> error;
  // A failure without a message uses the event word as its error text, so a failed span always has
  // an error; other outcomes have none.
  if (input.outcome == ApplicationFeedbackOutcome::fail) error = message ? *message : event;
  const std::string status = observation_status(input.outcome);
  WEXO_CO_CHECK(co_await state.database.complete_trace_span(observation.id, status, 0, summary, error));
  const Json score_value(outcome);
  // The score is keyed by trace, event and source in effect, while the observation id links it to
  // the span just completed.
  WEXO_CO_TRY(const db::TraceScoreRow score,
              co_await state.database.upsert_trace_score(trace.id, observation.id, event, "categorical", "application",
                                                         score_value));

  bool live_forwarded = false;
  // Forwarding comes after the writes, so a gateway hears only of stored feedback. Without a
  // session id the reply reports liveForwarded as false, and the feedback still counts as
  // accepted.
  if (trace.gateway_session_id) {
    wexo::telemetry::ApplicationFeedbackPayload payload{
        .request_id = *invocation_id,
        .observation_id = observation.id,
        .start_offset_ms = offset,
        .end_offset_ms = offset,
        .feedback = wexo::telemetry::ApplicationFeedback{input.event, input.outcome, message, path}};
    auto forwarding = state.relay.send_application_feedback(*trace.gateway_session_id, std::move(payload));
    live_forwarded = co_await std::move(forwarding);
  }

  Json out = Json::object();
  out["invocationId"] = invocation_id->to_string();
  out["liveForwarded"] = live_forwarded;
  out["observationId"] = observation.id.to_string();
  out["score"] = trace_score_json(score);
  out["traceId"] = trace.id.to_string();
  co_return router::WithStatus<Json>{201, std::move(out)};
}

}  // namespace wexo::server::api
