#pragma once
// One assistant turn of a realtime session: the session's profile resolved for its "realtime"
// capability (the session id is the rollout's selection key, so every turn of one session runs the
// same version while the rollout stands), run once as a non-streaming chat invocation over the
// conversation through invoke_chat_capability, and recorded as an endpoint trace "realtime.response"
// whose request and response hold only sizes ({"messageCount": n}, {"characters": n}).
//
//   auto generating = generate_realtime_response(state, session, session_id, slug, conversation);
//   Result<RealtimeResponse, ApiError> reply = co_await std::move(generating);

#include <string>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "server/db/release_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

struct RealtimeResponse {
  std::string id;    // "resp-" and 32 lowercase hex digits
  std::string text;  // the assistant's reply
};

// The chat input of one turn: {"messages": the conversation, "model": the profile slug,
// "stream": false, "user": the session id}.
Json realtime_chat_input(const std::vector<Json>& conversation, const std::string& profile_slug,
                         const std::string& session_id);

// The reply text of a chat output: the string at /choices/0/message/content, else the output's
// whole compact JSON text.
std::string realtime_reply_text(const Json& output);

// An empty conversation is Invalid "a conversation item is required before response.create" and
// writes nothing. A failure after the trace is opened completes the span "failed" and the trace
// with the status of trace_status_for_error. After the provider answered, a failed span write is
// only logged: the reply is returned and the trace still completed.
asio::awaitable<Result<RealtimeResponse, ApiError>> generate_realtime_response(const AppState& state,
                                                                               const db::RealtimeSessionRow& session,
                                                                               std::string session_id,
                                                                               std::string project_slug,
                                                                               const std::vector<Json>& conversation);

}  // namespace wexo::server::api
