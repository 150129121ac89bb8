// RuntimeApplication::invoke: one invocation of the embedded runtime, from the identifier checks to
// the trace record and the finish event.

#include "runtime/application.hpp"

#include "common/async/blocking.hpp"
#include "runtime/definition_checks.hpp"
#include "runtime/detail/locked.hpp"
#include "runtime/detail/provider_call.hpp"
#include "runtime/manifest/validation.hpp"

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace wexo::runtime {

namespace asio = boost::asio;
using detail::locked_read;
using detail::locked_write;

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// g++ 12 may destroy the temporaries of a co_await expression twice (function arguments, closures,
// braced temporaries). So in this file every awaitable is built as a named local in a statement of
// its own, and a co_await only ever awaits such a local, its result bound to a named local:
//   asio::awaitable<T> op = call(args...);
//   T result = co_await std::move(op);

// Runs a persistence operation where it belongs: inline for one that only touches memory, on the
// blocking pool for one that may wait on files.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> persist(const RuntimePersistence& persistence, F f) {
  using R = std::invoke_result_t<F&>;
  // The operations passed in capture the caller's locals by reference. That holds because the
  // caller awaits this coroutine to its end, which keeps those locals alive while the pool thread
  // uses them.
  if (!persistence.may_block()) co_return f();
  asio::awaitable<R> blocking = async::run_blocking(std::move(f));
  R result = co_await std::move(blocking);
  co_return result;
}

// What the registry holds for one endpoint.
struct Resolved {
  // These are copies, so the registry's lock can be dropped before the long provider call. The
  // shared pointer keeps the provider alive even if the registry lets go of it meanwhile.
  EndpointDefinition endpoint;
  AgentDefinition agent;
  std::shared_ptr<CapabilityProvider> provider;
};

// Follows endpoint to agent to provider under one read lock, so the three belong to the same state
// of the registry. The first missing link decides the error.
Result<Resolved, RuntimeError> resolve(const RuntimeState& state, const std::string& endpoint_name) {
  return locked_read(state.registry, [&](const RuntimeRegistry& registry) -> Result<Resolved, RuntimeError> {
    auto endpoint = registry.endpoints.find(endpoint_name);
    if (endpoint == registry.endpoints.end()) return unexpected(RuntimeError::EndpointNotRegistered(endpoint_name));
    auto agent = registry.agents.find(endpoint->second.agent);
    if (agent == registry.agents.end()) return unexpected(RuntimeError::AgentNotRegistered(endpoint->second.agent));
    auto provider = registry.providers.find(agent->second.provider);
    if (provider == registry.providers.end()) {
      return unexpected(RuntimeError::ProviderNotRegistered(agent->second.provider));
    }
    return Resolved{endpoint->second, agent->second, provider->second};
  });
}

// The agent must list the capability, and only then is the provider asked.
Result<void, RuntimeError> check_capability(const Resolved& resolved) {
  const std::string& capability = resolved.endpoint.capability;
  if (!lists_capability(resolved.agent, capability) || !resolved.provider->supports_capability(capability)) {
    return unexpected(RuntimeError::CapabilityNotSupported(resolved.agent.provider, capability));
  }
  return {};
}

// A clock set before the epoch counts as 0; casting -5 directly would give a huge unsigned number.
std::uint64_t wall_ms(const async::Clock& clock) {
  const std::int64_t now = clock.wall_ms();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// Compares before adding, because the unsigned sum would wrap. With a = kMaxU64 - 1 and b = 3 the
// room left is 1, so the result is kMaxU64 and not 1.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMaxU64 - a ? kMaxU64 : a + b; }

// The identifiers of one invocation and where it started.
struct InvocationIds {
  std::string invocation_id;
  std::string trace_id;
  std::uint64_t started_at_ms = 0;
};

// Everything of one invocation that needs the session's lock: the checks, the provider call and the
// new snapshot. The lock is released when this returns.
asio::awaitable<Result<InvocationOutput, RuntimeError>> run_session_part(RuntimeApplication runtime,
                                                                         const InvocationIds& ids,
                                                                         InvocationInput input,
                                                                         InvocationCancellation cancellation,
                                                                         InvocationObserver observer) {
  // The by-value runtime keeps this state alive across every suspension. ids is a reference into
  // run_invocation's frame, which stays in place because that coroutine awaits this one.
  RuntimeState& state = runtime.state();
  // Repeated here because a direct call to invoke does not pass through start_invocation. It must
  // precede the use of the session id as a lock key and a storage key.
  WEXO_CO_CHECK(validate_portable_identifier("endpoint", input.endpoint));
  WEXO_CO_CHECK(validate_portable_identifier("session", input.session_id));

  // The lease lives until this coroutine ends, so invocations of one session run one after another
  // from loading the snapshot to saving the next. Without it two calls could both start from
  // revision 4 and both save revision 5, and one state would be lost.
  WEXO_CO_TRY(SessionLockMap::Lease lease, state.session_locks.reference(input.session_id));
  asio::awaitable<void> locking = lease.lock();
  co_await std::move(locking);

  // Resolved only after the wait for the lock, so registry changes made during the wait count.
  WEXO_CO_TRY(Resolved resolved, resolve(state, input.endpoint));
  WEXO_CO_CHECK(check_capability(resolved));
  // Catches a cancellation that came during the wait, before any event is sent or the provider is
  // called.
  if (cancellation.is_cancelled()) co_return unexpected(RuntimeError::Cancelled());

  // Asking first avoids building an event nobody receives. A call refused above sends no
  // InvocationStarted, yet run_invocation still sends InvocationFinished for it.
  if (runtime.observes_traces()) {
    RuntimeTraceEvent started = RuntimeTraceEvent::InvocationStarted{ids.trace_id,
                                                                     ids.invocation_id,
                                                                     state.project_id,
                                                                     resolved.endpoint.name,
                                                                     resolved.agent.id,
                                                                     resolved.agent.provider,
                                                                     resolved.endpoint.capability,
                                                                     ids.started_at_ms};
    runtime.emit_trace_event(std::move(started));
  }
  // The summary has to be made here, because input.data is moved into the provider request below.
  if (runtime.observes_activity()) {
    InvocationActivityEvent input_seen =
        InvocationActivityEvent::Started{{ids.trace_id, ids.invocation_id, summarize_invocation_data(input.data)}};
    runtime.emit_activity_event(std::move(input_seen));
  }

  asio::awaitable<Result<RuntimeSnapshot, RuntimeError>> loading = runtime.session_state(input.session_id);
  Result<RuntimeSnapshot, RuntimeError> loaded = co_await std::move(loading);
  WEXO_CO_TRY(RuntimeSnapshot snapshot, std::move(loaded));

  // The provider call.
  ProviderRequest request{state.project_id,
                          resolved.endpoint.name,
                          input.session_id,
                          resolved.agent,
                          resolved.endpoint.capability,
                          std::move(input.metadata),
                          snapshot.state,
                          snapshot.revision,
                          std::move(input.data)};
  // Origin for the stage times and for the provider.invoke span, so it is read before the provider
  // gets the request.
  const async::Clock::steady_time provider_start = state.clock.steady_now();
  // The sender goes into the observer, which bumps it on every provider event. The receiver goes
  // to await_provider together with the endpoint's timeout.
  std::pair<ActivitySender, ActivityReceiver> counter = make_activity_counter(state.clock);
  ActivityReceiver& activity = counter.second;
  // Shared between the observer, which appends, and this coroutine, which reads after the answer.
  // An event that arrives late still finds a live list.
  auto stages = std::make_shared<StageList>();
  InvocationObserver per_call = runtime.invocation_observer(ids.invocation_id, ids.trace_id, provider_start,
                                                            std::move(counter.first), std::move(observer), stages);
  // The cancellation is copied, not moved, since await_provider and the check after the answer use
  // it again.
  auto task = resolved.provider->invoke_with_observer(std::move(request), cancellation, std::move(per_call));
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  detail::ProviderCall call = detail::ProviderCall::start(executor, resolved.provider, std::move(task));
  asio::awaitable<ProviderOutcome> awaiting =
      detail::await_provider(call, activity, cancellation, state.clock, resolved.endpoint.timeout_ms);
  ProviderOutcome answered = co_await std::move(awaiting);
  // A provider error leaves here before anything is saved, so the session keeps its old state and
  // revision.
  WEXO_CO_TRY(ProviderResponse response, std::move(answered));

  // Accepting the answer.
  if (cancellation.is_cancelled()) co_return unexpected(RuntimeError::Cancelled());
  // Each accepted answer raises the revision by one, from 4 to 5 for example, even when the
  // provider returns no state and the old one is carried over. At the maximum it stays put instead
  // of wrapping to 0. The request got its own copy of the state, so the snapshot's may be moved.
  RuntimeSnapshot next{snapshot.revision == kMaxU64 ? kMaxU64 : snapshot.revision + 1,
                       response.state ? std::move(*response.state) : std::move(snapshot.state)};
  const std::shared_ptr<RuntimePersistence>& persistence = state.persistence;
  // Reads input.session_id and next by reference, so neither may be moved before the save has been
  // awaited.
  auto save = [&] { return persistence->save_session(state.project_id, input.session_id, next); };
  asio::awaitable<std::invoke_result_t<decltype(save)&>> saving = persist(*persistence, std::move(save));
  std::invoke_result_t<decltype(save)&> saved = co_await std::move(saving);
  WEXO_CO_CHECK(std::move(saved));
  // The cache follows the store: a failed save has already returned above, and later calls go on
  // from the previous snapshot.
  WEXO_CO_CHECK(
      locked_write(state.session_states, [&](auto& sessions) { sessions.insert_or_assign(input.session_id, next); }));
  // Copied under the read lock, because the observer may still hold the list.
  WEXO_CO_TRY(std::vector<InvocationTraceSpan> trace,
              locked_read(*stages, [](const std::vector<InvocationTraceSpan>& list) { return list; }));
  // Appended last, after the stages the provider reported, so the whole call closes the trace.
  trace.push_back({"provider.invoke", "completed", Json::object({{"endpoint", input.endpoint}}),
                   elapsed_ms(provider_start, state.clock.steady_now())});

  // The session id and the new snapshot are moved only now, when the save and the cache no longer
  // need them.
  InvocationOutput result{ids.invocation_id,
                          state.project_id,
                          resolved.endpoint.name,
                          std::move(input.session_id),
                          resolved.agent.id,
                          resolved.agent.provider,
                          resolved.endpoint.capability,
                          std::move(response.data),
                          std::move(response.metadata),
                          std::move(next),
                          std::move(trace)};
  co_return result;
}

// Keeps cancellation apart from real errors in the stored record. A failure reads "error" here but
// is failed in finish_status, so a new kind of outcome has to be added to both.
std::string trace_status(const Result<InvocationOutput, RuntimeError>& outcome) {
  if (outcome) return "completed";
  return outcome.error().is<RuntimeError::Cancelled>() ? "cancelled" : "error";
}

InvocationFinishStatus finish_status(const Result<InvocationOutput, RuntimeError>& outcome) {
  if (outcome) return InvocationFinishStatus::completed;
  return outcome.error().is<RuntimeError::Cancelled>() ? InvocationFinishStatus::cancelled
                                                       : InvocationFinishStatus::failed;
}

// Wraps the session part with the bookkeeping that applies to every outcome. An error in the
// session part comes back as a value, so the record and the finish event follow a failure as well
// as a success. By then the session's lock is released.
asio::awaitable<Result<InvocationOutput, RuntimeError>> run_invocation(RuntimeApplication runtime,
                                                                       std::optional<std::string> invocation_id,
                                                                       InvocationInput input,
                                                                       InvocationCancellation cancellation,
                                                                       InvocationObserver observer) {
  RuntimeState& state = runtime.state();
  InvocationIds ids;
  // A tracked run brings its handle as the id; a direct call gets the next number of the same
  // counter.
  ids.invocation_id = invocation_id ? std::move(*invocation_id) : runtime.next_invocation_id();
  // The wall clock supplies the timestamp and the steady clock below the duration, so adjusting
  // the system time during a run does not distort the duration.
  ids.started_at_ms = wall_ms(state.clock);
  // A start at 1700 for invocation-3 gives "trace-1700-invocation-3".
  ids.trace_id = fmt::format("trace-{}-{}", ids.started_at_ms, ids.invocation_id);
  const async::Clock::steady_time started = state.clock.steady_now();
  // Copied before input is moved away, because the trace record names the endpoint on failure too.
  const std::string endpoint = input.endpoint;

  asio::awaitable<Result<InvocationOutput, RuntimeError>> session_part =
      run_session_part(runtime, ids, std::move(input), std::move(cancellation), std::move(observer));
  Result<InvocationOutput, RuntimeError> outcome = co_await std::move(session_part);

  // Read before the trace record is appended, so that write is not counted in the duration.
  const std::uint64_t duration = elapsed_ms(started, state.clock.steady_now());
  RuntimeTraceRecord record{ids.trace_id, state.project_id, ids.invocation_id,     endpoint, std::nullopt,
                            std::nullopt, std::nullopt,     trace_status(outcome), duration, ids.started_at_ms};
  // Only a successful output carries the agent, provider and capability, so the record of a failed
  // call leaves them empty even if they had been resolved.
  if (outcome) {
    record.agent = outcome->agent_id;
    record.provider = outcome->provider_id;
    record.capability = outcome->capability;
  }
  const std::shared_ptr<RuntimePersistence>& persistence = state.persistence;
  // Runs without the session's lock, so a slow write to the outbox does not hold up the session's
  // next invocation.
  auto append = [&] { return persistence->append_trace(record); };
  asio::awaitable<std::invoke_result_t<decltype(append)&>> appending = persist(*persistence, std::move(append));
  auto queued = co_await std::move(appending);
  (void)queued;  // a lost trace record never changes the outcome

  if (outcome && runtime.observes_activity()) {
    InvocationActivityEvent output_seen =
        InvocationActivityEvent::Completed{{ids.trace_id, ids.invocation_id, summarize_invocation_data(outcome->data)}};
    runtime.emit_activity_event(std::move(output_seen));
  }
  // Sent for every outcome; the error text is present only when there is no output.
  if (runtime.observes_traces()) {
    RuntimeTraceEvent finished = RuntimeTraceEvent::InvocationFinished{
        ids.trace_id,
        ids.invocation_id,
        finish_status(outcome),
        outcome ? std::nullopt : std::optional<std::string>(outcome.error().public_message()),
        duration,
        saturating_add(ids.started_at_ms, duration)};
    runtime.emit_trace_event(std::move(finished));
  }
  co_return outcome;
}

// Answers from the cache if it can, otherwise from persistence, and then fills the cache.
asio::awaitable<Result<RuntimeSnapshot, RuntimeError>> load_session_state(RuntimeApplication runtime,
                                                                          std::string session_id) {
  RuntimeState& state = runtime.state();
  // The snapshot is copied out so that no lock is held across the co_await below.
  WEXO_CO_TRY(std::optional<RuntimeSnapshot> cached, locked_read(state.session_states, [&](const auto& sessions) {
                auto it = sessions.find(session_id);
                return it == sessions.end() ? std::optional<RuntimeSnapshot>()
                                            : std::optional<RuntimeSnapshot>(it->second);
              }));
  if (cached) co_return std::move(*cached);

  const std::shared_ptr<RuntimePersistence>& persistence = state.persistence;
  auto load = [&] { return persistence->load_session(state.project_id, session_id); };
  asio::awaitable<std::invoke_result_t<decltype(load)&>> loading = persist(*persistence, std::move(load));
  std::invoke_result_t<decltype(load)&> loaded = co_await std::move(loading);
  WEXO_CO_TRY(std::optional<RuntimeSnapshot> stored, std::move(loaded));
  // A session that was never stored starts at revision 0 with an empty object. This is cached but
  // not persisted; the first accepted answer saves revision 1.
  RuntimeSnapshot snapshot = stored ? std::move(*stored) : RuntimeSnapshot{0, Json::object()};
  WEXO_CO_CHECK(
      locked_write(state.session_states, [&](auto& sessions) { sessions.insert_or_assign(session_id, snapshot); }));
  co_return snapshot;
}

}  // namespace

asio::awaitable<Result<InvocationOutput, RuntimeError>> RuntimeApplication::invoke(InvocationInput input,
                                                                                   InvocationCancellation cancellation,
                                                                                   InvocationObserver observer) const {
  // A plain function: the coroutine gets its own copy of the handle, so the caller's may go.
  return run_invocation(*this, std::nullopt, std::move(input), std::move(cancellation), std::move(observer));
}

// The id is used as given; one that matches a tracked handle has its output captured in that
// record's log.
asio::awaitable<Result<InvocationOutput, RuntimeError>> RuntimeApplication::invoke(std::string invocation_id,
                                                                                   InvocationInput input,
                                                                                   InvocationCancellation cancellation,
                                                                                   InvocationObserver observer) const {
  return run_invocation(*this, std::move(invocation_id), std::move(input), std::move(cancellation),
                        std::move(observer));
}

// Must not take the session's lock itself: run_session_part calls it with that lock held and would
// wait for itself.
asio::awaitable<Result<RuntimeSnapshot, RuntimeError>> RuntimeApplication::session_state(std::string session_id) const {
  return load_session_state(*this, std::move(session_id));
}

// fetch_add returns the old value and raises the counter in one step, so concurrent callers get
// different ids. A counter at 7 gives "invocation-7" and moves to 8.
std::string RuntimeApplication::next_invocation_id() const {
  return fmt::format("invocation-{}", state_->invocation_counter.fetch_add(1));
}

}  // namespace wexo::runtime
