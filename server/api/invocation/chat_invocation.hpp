#pragma once
// The recording steps that every chat invocation shares (the chat routes' profile and endpoint
// paths and the profile test): open the endpoint trace and its root span, and after a successful
// run build the completion and finish both.
//
//   WEXO_CO_TRY(co_await open_invocation_trace(state.database, trace, span));   // or TraceOpening
//   ... run ...
//   ChatSuccess done = co_await finish_chat_success(state.database, recorded, model, output, start);

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "server/api/invocation/invocation_trace.hpp"
#include "server/db/database.hpp"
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
                                                              const db::NewEndpointTrace& trace, db::NewTraceSpan span);

// The same inserts, started at once and waited for later: the route resolves and builds its provider
// while they run on the blocking pool, and waits for them before the provider runs, so the trace is
// still written "pending" before any call.
//
//   const TraceOpening opening = TraceOpening::start(executor, state.database, trace, span);
//   ... build the provider ...
//   WEXO_CO_CHECK(co_await opening.wait());   // before the provider runs
class TraceOpening {
 public:
  // Starts Database::open_endpoint_trace(trace, span) on `executor`. Their values are bound before
  // it returns (Database::bind_trace_opening), so `trace` and `span` are the caller's again then; the
  // inserts run to their end whatever becomes of the caller.
  static TraceOpening start(const asio::any_io_executor& executor, db::Database database,
                            const db::NewEndpointTrace& trace, const db::NewTraceSpan& span);

  // The inserts' outcome once they are done: nothing, or the first failure (nothing then runs).
  // May be called again; later calls give the same outcome at once.
  asio::awaitable<Result<void, ApiError>> wait() const;

  struct State;

 private:
  explicit TraceOpening(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

struct ChatSuccess {
  Json completion;
  std::int64_t elapsed_ms = 0;  // as stored on the span
  std::string body;             // `completion` as json::write_json writes it: the caller's answer
};

// chat_completion_response of the output under `model`, then finish_invocation_success with the
// completion start, the completion's `usage` and {"choiceCount": n}.
asio::awaitable<ChatSuccess> finish_chat_success(const db::Database& database, const InvocationTrace& trace,
                                                 const std::string& model, Json output,
                                                 std::optional<std::int64_t> completion_start_ms);

}  // namespace wexo::server::api
