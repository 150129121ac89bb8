#pragma once
// The recording steps that every chat invocation shares (the chat routes' profile and endpoint
// paths and the profile test): open the endpoint trace and its root span, and after a successful
// run build the completion and finish both.
//
//   WEXO_CO_TRY(co_await open_invocation_trace(state.database, trace, span));
//   ... run ...
//   ChatSuccess done = co_await finish_chat_success(state.database, recorded, model, output, start);

#include <cstdint>
#include <optional>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "server/api/invocation/invocation_trace.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/trace_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

// A non-negative integer `completionStartMs` of the provider's metadata (at most the int64 maximum).
std::optional<std::int64_t> completion_start_of(const Json& metadata);

// {"profileId", "profileVersionId", "version", "capabilityId"} of the resolved profile.
Json profile_span_attributes(const db::ResolvedProfileCapabilityRow& profile);

// Inserts the endpoint trace, then the span under the new trace id. Either failure is returned and
// nothing runs.
asio::awaitable<Result<void, ApiError>> open_invocation_trace(const db::Database& database,
                                                              const db::NewEndpointTrace& trace,
                                                              db::NewTraceSpan span);

struct ChatSuccess {
  Json completion;
  std::int64_t elapsed_ms = 0;  // as stored on the span
};

// chat_completion_response of the output under `model`, then finish_invocation_success with the
// completion start, the completion's `usage` and {"choiceCount": n}.
asio::awaitable<ChatSuccess> finish_chat_success(const db::Database& database, const InvocationTrace& trace,
                                                 const std::string& model, Json output,
                                                 std::optional<std::int64_t> completion_start_ms);

}  // namespace wexo::server::api
