/*
 * Writes the endpoint trace and its root span around a chat run, and turns the run's output into
 * the stored and returned completion. The trace can be opened in line, or by a detached task whose
 * outcome reaches the waiters through a mutex-guarded state and a channel that is closed when the
 * outcome is in. Callers open the trace first, run the provider once the opening has succeeded,
 * and then finish with the output.
 */
#include "server/api/invocation/chat_invocation.hpp"

#include <limits>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/async/channel.hpp"

#include "common/json/member.hpp"
#include "common/json/writer.hpp"
#include "server/api/invocation/chat_completion_response.hpp"

namespace wexo::server::api {

namespace {

// A completion whose `choices` is missing or not an array counts as 0, so the summary has its
// member either way.
Json choice_count_summary(const Json& completion) {
  const Json* choices = json::find_member(completion, "choices");
  Json summary = Json::object();
  json::append_member(summary, "choiceCount",
                      json::json_unsigned(choices != nullptr && choices->is_array() ? choices->size() : 0));
  return summary;
}

}  // namespace

// Accepts both integer forms a JSON value can hold. 1200 gives 1200, while -1, 12.5 and "1200"
// give none.
std::optional<std::int64_t> completion_start_of(const Json& metadata) {
  const Json* member = json::find_member(metadata, "completionStartMs");
  if (member == nullptr) return std::nullopt;
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    // Checked before the cast: 9223372036854775808 is one past the int64 maximum and would turn
    // negative.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (member->is_number_integer() && member->get<std::int64_t>() >= 0) return member->get<std::int64_t>();
  return std::nullopt;
}

// Appending does not sort, so a new member has to be put at its place in key order by hand.
Json profile_span_attributes(const db::ResolvedProfileCapabilityRow& profile) {
  Json attributes = Json::object();  // members in key order
  json::append_member(attributes, "capabilityId", profile.capability_id.to_string());
  json::append_member(attributes, "profileId", profile.profile_id.to_string());
  json::append_member(attributes, "profileVersionId", profile.profile_version_id.to_string());
  json::append_member(attributes, "version", json::json_integer(profile.version_number));
  return attributes;
}

// `database` and `trace` are references, so the caller keeps both alive until the awaitable has
// finished.
asio::awaitable<Result<void, ApiError>> open_invocation_trace(const db::Database& database,
                                                              const db::NewEndpointTrace& trace,
                                                              db::NewTraceSpan span) {
  auto opening = database.open_endpoint_trace(trace, span);
  WEXO_CO_CHECK(co_await std::move(opening));
  co_return Result<void, ApiError>{};
}

// Owned jointly by the opening task and the TraceOpening handles, so it outlives whichever ends
// first.
struct TraceOpening::State {
  std::mutex mutex;
  std::optional<Result<void, ApiError>> outcome;  // set once, under the mutex
  async::Channel<bool> done{1};                   // closed once the outcome is in, which wakes every waiter
};

namespace {

// The task behind TraceOpening::start.
asio::awaitable<void> run_trace_opening(std::shared_ptr<TraceOpening::State> state, db::Database database,
                                        db::Database::BoundTraceOpening bound) {
  // Starts as Internal, so an exception caught below leaves a definite failure as the outcome.
  Result<void, ApiError> opened = unexpected(ApiError::internal());
  try {
    auto opening = database.open_endpoint_trace(std::move(bound));
    auto written = co_await std::move(opening);
    opened = written ? Result<void, ApiError>{} : Result<void, ApiError>(unexpected(std::move(written).error()));
  } catch (...) {
    // The task's boundary: whoever waits gets an internal error instead of waiting forever.
  }
  {
    std::lock_guard lock(state->mutex);
    // Stored before the channel closes: a woken waiter dereferences the outcome without testing
    // it.
    state->outcome.emplace(std::move(opened));
  }
  // Closing, unlike sending one value, ends the wait of all current and later receivers. The mutex
  // is already released here, so a woken waiter can take it.
  state->done.close();
}

}  // namespace

TraceOpening TraceOpening::start(const asio::any_io_executor& executor, db::Database database,
                                 const db::NewEndpointTrace& trace, const db::NewTraceSpan& span) {
  auto state = std::make_shared<State>();
  // Bound before `database` is moved into the task on the next line, and while `trace` and `span`
  // are still sure to exist.
  db::Database::BoundTraceOpening bound = database.bind_trace_opening(trace, span);
  // The task takes its state, database and bound values by value, so it refers to nothing in the
  // caller's frame.
  asio::co_spawn(executor, run_trace_opening(state, std::move(database), std::move(bound)), asio::detached);
  return TraceOpening(std::move(state));
}

asio::awaitable<Result<void, ApiError>> TraceOpening::wait() const {
  // A local copy keeps the state alive while suspended, even if the TraceOpening is destroyed
  // meanwhile.
  const std::shared_ptr<State> state = state_;
  {
    std::lock_guard lock(state->mutex);
    // Returns a copy, which leaves the stored outcome for later calls. The guard's block ends
    // before the suspension below, so the mutex is not held while waiting.
    if (state->outcome) co_return *state->outcome;
  }
  auto receiving = state->done.receive();
  (void)co_await std::move(receiving);  // nothing is ever sent: it ends when the channel closes
  std::lock_guard lock(state->mutex);
  co_return *state->outcome;
}

asio::awaitable<ChatSuccess> finish_chat_success(const db::Database& database, const InvocationTrace& trace,
                                                 const std::string& model, Json output,
                                                 std::optional<std::int64_t> completion_start_ms) {
  Json completion = chat_completion_response(trace.request_id, model, std::move(output));
  std::optional<Json> usage;
  // Copied, because the completion is still needed whole for the trace and the caller.
  if (const Json* member = json::find_member(completion, "usage")) usage = *member;
  // Written once: the caller's body, and the trace's response when redaction leaves it as it is.
  std::string body = json::write_json(completion);
  // Receives a pointer to the local `body`, which therefore must not be moved before the finish
  // has been awaited.
  auto finishing = finish_invocation_success(database, trace, completion, completion_start_ms, std::move(usage),
                                             choice_count_summary(completion), &body);
  const std::int64_t elapsed = co_await std::move(finishing);
  co_return ChatSuccess{std::move(completion), elapsed, std::move(body)};
}

}  // namespace wexo::server::api
