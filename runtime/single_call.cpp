#include "runtime/single_call.hpp"

#include "runtime/activity_counter.hpp"
#include "runtime/definition_checks.hpp"
#include "runtime/detail/provider_call.hpp"
#include "runtime/invocation_events.hpp"
#include "runtime/manifest/validation.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>

namespace wexo::runtime {

namespace asio = boost::asio;

namespace {

// Everything checked before the provider is called, in the order a runtime checks it.
Result<void, RuntimeError> check_call(SingleCall& call) {
  WEXO_CHECK(validate_portable_identifier("project", call.project_id));
  WEXO_CHECK(validate_portable_identifier("provider", call.provider_id));
  WEXO_CHECK(check_agent_definition(call.agent));
  if (call.agent.provider != call.provider_id) {
    return unexpected(RuntimeError::ProviderNotRegistered(call.agent.provider));
  }
  WEXO_CHECK(check_endpoint_definition(call.endpoint));
  if (call.endpoint.agent != call.agent.id) return unexpected(RuntimeError::AgentNotRegistered(call.endpoint.agent));
  if (!lists_capability(call.agent, call.endpoint.capability)) {
    return unexpected(RuntimeError::CapabilityNotSupported(call.agent.provider, call.endpoint.capability));
  }
  WEXO_CHECK(validate_portable_identifier("endpoint", call.endpoint.name));
  WEXO_CHECK(validate_portable_identifier("session", call.session_id));
  if (!call.provider->supports_capability(call.endpoint.capability)) {
    return unexpected(RuntimeError::CapabilityNotSupported(call.agent.provider, call.endpoint.capability));
  }
  return {};
}

}  // namespace

asio::awaitable<Result<ProviderResponse, RuntimeError>> invoke_single_call(SingleCall call,
                                                                           InvocationCancellation cancellation,
                                                                           async::Clock& clock) {
  WEXO_CO_CHECK(check_call(call));
  if (cancellation.is_cancelled()) co_return unexpected(RuntimeError::Cancelled());

  const std::uint64_t timeout_ms = call.endpoint.timeout_ms;
  std::string capability = call.endpoint.capability;
  ProviderRequest request{std::move(call.project_id),
                          std::move(call.endpoint.name),
                          std::move(call.session_id),
                          std::move(call.agent),
                          std::move(capability),
                          std::move(call.metadata),
                          Json::object(),
                          0,
                          std::move(call.input)};
  std::pair<ActivitySender, ActivityReceiver> counter = make_activity_counter(clock);
  ActivityReceiver& activity = counter.second;
  // Every event of the provider is activity; nobody else watches this call. Dropping the last copy
  // of the observer closes the counter.
  auto sender = std::make_shared<const ActivitySender>(std::move(counter.first));
  InvocationObserver observer([sender = std::move(sender)](InvocationObserverEvent) { sender->bump(); });
  auto task = call.provider->invoke_with_observer(std::move(request), cancellation, std::move(observer));
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  detail::ProviderCall running = detail::ProviderCall::start(executor, call.provider, std::move(task));
  asio::awaitable<ProviderOutcome> awaiting =
      detail::await_provider(running, activity, cancellation, clock, timeout_ms);
  ProviderOutcome answered = co_await std::move(awaiting);
  if (!answered) co_return answered;
  if (cancellation.is_cancelled()) co_return unexpected(RuntimeError::Cancelled());
  answered->state.reset();  // the session goes with the call
  co_return answered;
}

}  // namespace wexo::runtime
