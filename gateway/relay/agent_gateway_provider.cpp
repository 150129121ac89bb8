#include "gateway/relay/agent_gateway_provider.hpp"

#include "gateway/relay/spawned_call.hpp"

#include <boost/asio/this_coro.hpp>

#include <array>
#include <string_view>

namespace wexo::gateway {

ProviderCall AgentGatewayProvider::invoke_with_activity(std::string agent_id, SharedJson binding, SharedJson input,
                                                        std::chrono::milliseconds timeout,
                                                        runtime::InvocationObserver observer) {
  { const auto released = std::move(observer); }
  return invoke(std::move(agent_id), std::move(binding), std::move(input), timeout);
}

ProviderCall AgentGatewayProvider::invoke_cancellable(std::string agent_id, SharedJson binding, SharedJson input,
                                                      std::chrono::milliseconds timeout,
                                                      runtime::InvocationObserver observer,
                                                      runtime::InvocationCancellation cancellation) {
  { const auto released = std::move(observer); }
  const auto executor = co_await asio::this_coro::executor;
  ProviderCall inner = invoke(std::move(agent_id), std::move(binding), std::move(input), timeout);
  auto call = SpawnedCall<ProviderCallResult>::start(executor, std::move(inner), weak_from_this().lock());
  auto racing = call.ended_or(cancellation);
  if (!co_await std::move(racing)) {
    call.drop();
    co_return unexpected(ProviderCallError{"provider invocation cancelled", PROVIDER_CALL_FAILED});
  }
  auto outcome = call.try_result();
  if (!outcome)
    co_return unexpected(ProviderCallError{"provider invocation failed unexpectedly", PROVIDER_CALL_FAILED});
  co_return std::move(*outcome);
}

Result<InProcessCapabilityProvider, std::string> ensure_in_process_capabilities(
    std::string name, std::shared_ptr<runtime::CapabilityProvider> provider) {
  static constexpr std::array<std::string_view, 5> kGatewayCapabilities = {"chat", "embedding", "transcription", "tool",
                                                                           "realtime"};
  for (const std::string_view capability : kGatewayCapabilities) {
    if (provider && provider->supports_capability(capability)) {
      return InProcessCapabilityProvider{std::move(name), std::move(provider)};
    }
  }
  return unexpected(std::string("in-process provider must support at least one gateway capability"));
}

}  // namespace wexo::gateway
