// RuntimeApplication::invoke: one invocation of the embedded runtime, from the identifier checks to
// the trace record and the finish event.

#include "runtime/application.hpp"

#include "common/async/blocking.hpp"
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

// Runs a persistence operation where it belongs: inline for one that only touches memory, on the
// blocking pool for one that may wait on files.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> persist(const RuntimePersistence& persistence, F f) {
  if (!persistence.may_block()) co_return f();
  co_return co_await async::run_blocking(std::move(f));
}

// What the registry holds for one endpoint.
struct Resolved {
  EndpointDefinition endpoint;
  AgentDefinition agent;
  std::shared_ptr<CapabilityProvider> provider;
};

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
  const auto& listed = resolved.agent.capabilities;
  const std::string& capability = resolved.endpoint.capability;
  if (std::find(listed.begin(), listed.end(), capability) == listed.end() ||
      !resolved.provider->supports_capability(capability)) {
    return unexpected(RuntimeError::CapabilityNotSupported(resolved.agent.provider, capability));
  }
  return {};
}

std::uint64_t wall_ms(const async::Clock& clock) {
  const std::int64_t now = clock.wall_ms();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMaxU64 - a ? kMaxU64 : a + b; }

// The identifiers of one invocation and where it started.
struct InvocationIds {
  std::string invocation_id;
  std::string trace_id;
  std::uint64_t started_at_ms = 0;
};

// Everything of one invocation that needs the session's lock: the checks, the provider call and the
// new snapshot. The lock is released when this returns.
asio::awaitable<Result<InvocationResult, RuntimeError>> run_session_part(RuntimeApplication runtime,
                                                                         const InvocationIds& ids,
                                                                         InvocationInput input,
                                                                         InvocationCancellation cancellation,
                                                                         InvocationObserver observer) {
  RuntimeState& state = runtime.state();
  WEXO_CO_CHECK(validate_portable_identifier("endpoint", input.endpoint));
  WEXO_CO_CHECK(validate_portable_identifier("session", input.session_id));

  WEXO_CO_TRY(SessionLockMap::Lease lease, state.session_locks.reference(input.session_id));
  co_await lease.lock();

  WEXO_CO_TRY(Resolved resolved, resolve(state, input.endpoint));
  WEXO_CO_CHECK(check_capability(resolved));
  if (cancellation.is_cancelled()) co_return unexpected(RuntimeError::Cancelled());

  RuntimeTraceEvent started = RuntimeTraceEvent::InvocationStarted{
      ids.trace_id,          ids.invocation_id,          state.project_id,
      resolved.endpoint.name, resolved.agent.id,         resolved.agent.provider,
      resolved.endpoint.capability, ids.started_at_ms};
  runtime.emit_trace_event(std::move(started));
  InvocationActivityEvent input_seen =
      InvocationActivityEvent::Started{{ids.trace_id, ids.invocation_id, summarize_invocation_data(input.data)}};
  runtime.emit_activity_event(std::move(input_seen));

  WEXO_CO_TRY(RuntimeSnapshot snapshot, co_await runtime.session_state(input.session_id));

  // The provider call.
  ProviderRequest request{state.project_id,    resolved.endpoint.name, input.session_id,
                          resolved.agent,      resolved.endpoint.capability, std::move(input.metadata),
                          snapshot.state,      snapshot.revision,      std::move(input.data)};
  const async::Clock::steady_time provider_start = state.clock.steady_now();
  // Named locals, not a structured binding or a co_await inside the initializers: g++ 12 does not
  // keep those safely in the coroutine frame.
  std::pair<ActivitySender, ActivityReceiver> counter = make_activity_counter();
  ActivityReceiver& activity = counter.second;
  auto stages = std::make_shared<StageList>();
  InvocationObserver per_call = runtime.invocation_observer(ids.invocation_id, ids.trace_id, provider_start,
                                                            std::move(counter.first), std::move(observer), stages);
  auto task = resolved.provider->invoke_with_observer(std::move(request), cancellation, std::move(per_call));
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  detail::ProviderCall call = detail::ProviderCall::start(executor, resolved.provider, std::move(task));
  WEXO_CO_TRY(ProviderResponse response, co_await detail::await_provider(call, activity, cancellation, state.clock,
                                                                          resolved.endpoint.timeout_ms));

  // Accepting the answer.
  if (cancellation.is_cancelled()) co_return unexpected(RuntimeError::Cancelled());
  RuntimeSnapshot next{snapshot.revision == kMaxU64 ? kMaxU64 : snapshot.revision + 1,
                       response.state ? std::move(*response.state) : std::move(snapshot.state)};
  const std::shared_ptr<RuntimePersistence>& persistence = state.persistence;
  WEXO_CO_CHECK(co_await persist(*persistence, [&] {
    return persistence->save_session(state.project_id, input.session_id, next);
  }));
  WEXO_CO_CHECK(locked_write(state.session_states, [&](auto& sessions) {
    sessions.insert_or_assign(input.session_id, next);
  }));
  WEXO_CO_TRY(std::vector<StageRecord> trace, locked_read(*stages, [](const std::vector<StageRecord>& list) {
    return list;
  }));
  trace.push_back({"provider.invoke", "completed", Json::object({{"endpoint", input.endpoint}}),
                   elapsed_ms(provider_start, state.clock.steady_now())});

  InvocationResult result{ids.invocation_id,
                             state.project_id,
                             resolved.endpoint.name,
                             std::move(input.session_id),
                             resolved.agent.id,
                             resolved.agent.provider,
                             resolved.endpoint.capability,
                             std::move(response.data),
                             std::move(response.metadata),
                             next.revision,
                             std::move(next.state),
                             std::move(trace)};
  co_return result;
}

std::string trace_status(const Result<InvocationResult, RuntimeError>& outcome) {
  if (outcome) return "completed";
  return outcome.error().is<RuntimeError::Cancelled>() ? "cancelled" : "error";
}

InvocationFinishStatus finish_status(const Result<InvocationResult, RuntimeError>& outcome) {
  if (outcome) return InvocationFinishStatus::completed;
  return outcome.error().is<RuntimeError::Cancelled>() ? InvocationFinishStatus::cancelled
                                                       : InvocationFinishStatus::failed;
}

asio::awaitable<Result<InvocationResult, RuntimeError>> run_invocation(RuntimeApplication runtime,
                                                                       InvocationInput input,
                                                                       InvocationCancellation cancellation,
                                                                       InvocationObserver observer) {
  RuntimeState& state = runtime.state();
  InvocationIds ids;
  ids.invocation_id = runtime.next_invocation_id();
  ids.started_at_ms = wall_ms(state.clock);
  ids.trace_id = fmt::format("trace-{}-{}", ids.started_at_ms, ids.invocation_id);
  const async::Clock::steady_time started = state.clock.steady_now();
  const std::string endpoint = input.endpoint;

  Result<InvocationResult, RuntimeError> outcome =
      co_await run_session_part(runtime, ids, std::move(input), std::move(cancellation), std::move(observer));

  const std::uint64_t duration = elapsed_ms(started, state.clock.steady_now());
  RuntimeTraceRecord record{ids.trace_id, state.project_id, ids.invocation_id, endpoint, std::nullopt, std::nullopt,
                            std::nullopt, trace_status(outcome), duration, ids.started_at_ms};
  if (outcome) {
    record.agent = outcome->agent_id;
    record.provider = outcome->provider_id;
    record.capability = outcome->capability;
  }
  const std::shared_ptr<RuntimePersistence>& persistence = state.persistence;
  auto queued = co_await persist(*persistence, [&] { return persistence->append_trace(record); });
  (void)queued;  // a lost trace record never changes the outcome

  if (outcome) {
    InvocationActivityEvent output_seen = InvocationActivityEvent::Completed{
        {ids.trace_id, ids.invocation_id, summarize_invocation_data(outcome->data)}};
    runtime.emit_activity_event(std::move(output_seen));
  }
  RuntimeTraceEvent finished = RuntimeTraceEvent::InvocationFinished{
      ids.trace_id,
      ids.invocation_id,
      finish_status(outcome),
      outcome ? std::nullopt : std::optional<std::string>(outcome.error().public_message()),
      duration,
      saturating_add(ids.started_at_ms, duration)};
  runtime.emit_trace_event(std::move(finished));
  co_return outcome;
}

asio::awaitable<Result<RuntimeSnapshot, RuntimeError>> load_session_state(RuntimeApplication runtime,
                                                                          std::string session_id) {
  RuntimeState& state = runtime.state();
  WEXO_CO_TRY(std::optional<RuntimeSnapshot> cached,
              locked_read(state.session_states, [&](const auto& sessions) {
                auto it = sessions.find(session_id);
                return it == sessions.end() ? std::optional<RuntimeSnapshot>() : std::optional<RuntimeSnapshot>(it->second);
              }));
  if (cached) co_return std::move(*cached);

  const std::shared_ptr<RuntimePersistence>& persistence = state.persistence;
  WEXO_CO_TRY(std::optional<RuntimeSnapshot> stored, co_await persist(*persistence, [&] {
    return persistence->load_session(state.project_id, session_id);
  }));
  RuntimeSnapshot snapshot = stored ? std::move(*stored) : RuntimeSnapshot{0, Json::object()};
  WEXO_CO_CHECK(locked_write(state.session_states, [&](auto& sessions) {
    sessions.insert_or_assign(session_id, snapshot);
  }));
  co_return snapshot;
}

}  // namespace

asio::awaitable<Result<InvocationResult, RuntimeError>> RuntimeApplication::invoke(InvocationInput input,
                                                                                  InvocationCancellation cancellation,
                                                                                  InvocationObserver observer) const {
  // A plain function: the coroutine gets its own copy of the handle, so the caller's may go.
  return run_invocation(*this, std::move(input), std::move(cancellation), std::move(observer));
}

asio::awaitable<Result<RuntimeSnapshot, RuntimeError>> RuntimeApplication::session_state(std::string session_id) const {
  return load_session_state(*this, std::move(session_id));
}

std::string RuntimeApplication::next_invocation_id() const {
  return fmt::format("invocation-{}", state_->invocation_counter.fetch_add(1));
}

}  // namespace wexo::runtime
