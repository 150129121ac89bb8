#include "runtime/provider.hpp"

namespace wexo::runtime {

boost::asio::awaitable<ProviderOutcome> CapabilityProvider::invoke(ProviderRequest request,
                                                                   InvocationCancellation cancellation) {
  return invoke_with_observer(std::move(request), std::move(cancellation), noop_invocation_observer());
}

boost::asio::awaitable<ProviderOutcome> CapabilityProvider::invoke_with_observer(ProviderRequest request,
                                                                                 InvocationCancellation cancellation,
                                                                                 InvocationObserver) {
  return invoke(std::move(request), std::move(cancellation));
}

}  // namespace wexo::runtime
