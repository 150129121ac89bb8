/*
 * Produces one assistant reply for a realtime session by turning its conversation into a chat
 * request and running it once. The profile is resolved anew on each call, then a trace and a
 * provider span are opened under one id, and only then is the provider called. Both outcomes close
 * that trace: a failure hands back the error, a success reduces the output to a text. The
 * conversation's content goes to the provider alone, while the trace records get counts, model
 * settings and the provider's usage.
 */
#include "server/api/invocation/realtime_response.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "common/json/member.hpp"
#include "common/json/writer.hpp"
#include "common/uuid.hpp"
#include "server/api/invocation/capability_targets.hpp"
#include "server/api/invocation/chat_invocation.hpp"
#include "server/api/invocation/invocation_admission.hpp"
#include "server/api/invocation/invocation_trace.hpp"
#include "server/api/profiles/runtime_settings.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/trace_rows.hpp"

namespace wexo::server::api {

namespace {

inline constexpr std::string_view kRealtimeOperation = "realtime.response";

// One step of a JSON pointer: an object's member, or an array's element by its decimal index.
const Json* pointer_step(const Json* value, std::string_view token) {
  // A null input gives null, so steps can be chained without a test between them: the first
  // missing step carries through to the end of the path.
  if (value == nullptr) return nullptr;
  if (value->is_object()) return json::find_member(*value, token);
  // The token "0" is the one array index answered, which is all the reply path uses. An empty
  // array gives null, since taking its first element would be out of bounds.
  if (value->is_array() && token == "0") return value->empty() ? nullptr : &(*value)[0];
  return nullptr;
}

// Makes a one-member object: the key "messageCount" with size 3 gives {"messageCount": 3}. The
// cast fixes the integer type handed to the JSON value, whatever std::size_t is on the platform.
Json size_summary(std::string_view key, std::size_t size) {
  Json summary = Json::object();
  summary[std::string(key)] = static_cast<std::uint64_t>(size);
  return summary;
}

}  // namespace

// `messages` is made an array before the loop, so an empty conversation would give [] and not
// null. The items are copied in their order, and the caller's conversation stays as it was for the
// next turn.
Json realtime_chat_input(const std::vector<Json>& conversation, const std::string& profile_slug,
                         const std::string& session_id) {
  Json input = Json::object();
  input["messages"] = Json::array();
  for (const Json& item : conversation) input["messages"].push_back(item);
  input["model"] = profile_slug;
  input["stream"] = false;
  input["user"] = session_id;
  return input;
}

// With {"choices": [{"message": {"content": "Hi"}}]} the four steps end at "Hi". With {"choices":
// []} the second step gives null, the rest pass it on, and the caller gets the text
// {"choices":[]}. Content that is not a string, such as an array of parts, takes the same
// fallback.
std::string realtime_reply_text(const Json& output) {
  const Json* content =
      pointer_step(pointer_step(pointer_step(pointer_step(&output, "choices"), "0"), "message"), "content");
  if (content != nullptr && content->is_string()) return content->get<std::string>();
  return json::write_json(output);
}

// `session` is read again after the first suspension, so it must outlive the awaitable, as must
// `state`; the session id and the slug are taken by value.
asio::awaitable<Result<RealtimeResponse, ApiError>> generate_realtime_response(const AppState& state,
                                                                               const db::RealtimeSessionRow& session,
                                                                               std::string session_id,
                                                                               std::string project_slug,
                                                                               const std::vector<Json>& conversation) {
  // Tested before the resolution, so a turn without any item costs neither a database call nor a
  // trace.
  if (conversation.empty()) {
    co_return unexpected(ApiError::invalid("a conversation item is required before response.create"));
  }
  // The resolution takes its arguments by reference: they live here until it is done.
  const std::string profile_selector = session.profile_id.to_string();
  // Left empty on purpose: a session carries no pinned version into the resolution, which picks
  // one by the selection key.
  const std::optional<Uuid> pinned_version;
  // The version is resolved for its "realtime" capability, though the run below goes through the
  // chat invocation.
  const std::string capability_kind = "realtime";
  const std::optional<std::string> selection_key = session_id;
  auto resolving = state.database.resolve_invocation_profile(session.project_id, profile_selector, pinned_version,
                                                             capability_kind, selection_key);
  WEXO_CO_TRY(db::ResolvedProfileCapabilityRow profile, co_await std::move(resolving));

  const Uuid request_id = Uuid::new_v4();
  Json input = realtime_chat_input(conversation, profile.profile_slug, session_id);
  // One summary serves both the trace and the span, so the two records cannot disagree on the
  // count.
  const Json request_summary = size_summary("messageCount", conversation.size());
  const db::NewEndpointTrace trace{.request_id = request_id,
                                   .endpoint_id = std::nullopt,
                                   .project_id = session.project_id,
                                   .gateway_session_id = std::nullopt,
                                   .profile_id = profile.profile_id,
                                   .profile_version_id = profile.profile_version_id,
                                   .operation = std::string(kRealtimeOperation),
                                   .provider_key = profile.provider_key,
                                   .capability_kind = "realtime",
                                   .selection_key = session_id,
                                   .request = request_summary};
  db::NewTraceSpan span{.id = request_id,
                        .trace_id = Uuid(),
                        .parent_span_id = std::nullopt,
                        .name = std::string(kRealtimeOperation),
                        .kind = "provider",
                        .observation_type = "generation",
                        .provider_key = profile.provider_key,
                        .capability_kind = "realtime",
                        .model = profile.resource_id.value_or(profile.profile_slug),
                        .model_parameters = runtime_settings_from_config(profile.capability_config),
                        .input_summary = request_summary,
                        .attributes = Json::object()};
  // A failed write ends the turn here, before the provider has been called.
  auto opening = open_invocation_trace(state.database, trace, std::move(span));
  WEXO_CO_CHECK(co_await std::move(opening));

  // Started once the trace is stored, so the measured time leaves out the resolution and the trace
  // writes.
  const InvocationTrace recorded{request_id, std::chrono::steady_clock::now()};
  const auto timeout = request_timeout_from_settings(profile.runtime, state.config->request_timeout);
  auto invoking = invoke_chat_capability(timeout, std::move(input), state, std::move(project_slug), profile,
                                         session.project_id, request_id);
  auto outcome = co_await std::move(invoking);
  if (!outcome) {
    // Names no status, unlike the profile test, which passes "failed"; the trace's status
    // therefore follows from the error.
    auto failing = finish_invocation_failure(state.database, recorded, std::move(outcome).error());
    co_return unexpected(co_await std::move(failing));
  }
  std::string text = realtime_reply_text(outcome->output);
  // Stays empty when the provider's output has no `usage` member, so the absence is recorded as
  // such and not as zero usage.
  std::optional<Json> usage;
  if (const Json* member = json::find_member(outcome->output, "usage")) usage = *member;
  // Must be computed before `text` is moved into the reply below. The same summary is given to
  // both response arguments of the finish call.
  const Json output_summary = size_summary("characters", text.size());
  auto finishing = finish_invocation_success(state.database, recorded, output_summary,
                                             completion_start_of(outcome->metadata), std::move(usage), output_summary);
  (void)co_await std::move(finishing);
  // The reply's id is drawn afresh and differs from `request_id`, so it cannot be used to look up
  // the trace.
  co_return RealtimeResponse{"resp-" + Uuid::new_v4().to_simple_string(), std::move(text)};
}

}  // namespace wexo::server::api
