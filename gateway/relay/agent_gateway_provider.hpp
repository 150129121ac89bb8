#pragma once
// AgentGatewayProvider: what a relay session calls to serve an invocation. The session matches a
// provider by provider_key, advertises key and type in its hello, and calls invoke_cancellable;
// invoke and invoke_with_activity are the building blocks a provider may override instead.
//
// A call is a lazy coroutine: nothing runs until it is first awaited, and dropping it unawaited
// does nothing. Providers are shared between the session and its invocation tasks and may be
// called from several tasks at once; hold them as std::shared_ptr.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/invocation_events.hpp"
#include "runtime/provider.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace wexo::gateway {

inline constexpr std::uint8_t PROVIDER_CALL_FAILED = 0;
inline constexpr std::uint8_t PROVIDER_CALL_TIMED_OUT = 1;

struct ProviderCallError {
  std::string message;
  std::uint8_t kind = PROVIDER_CALL_FAILED;  // 0 failed, 1 timed out

  bool operator==(const ProviderCallError&) const = default;
};

using ProviderCallResult = Result<Json, ProviderCallError>;
using ProviderCall = asio::awaitable<ProviderCallResult>;
using SharedJson = std::shared_ptr<const Json>;

class AgentGatewayProvider : public std::enable_shared_from_this<AgentGatewayProvider> {
 public:
  virtual ~AgentGatewayProvider() = default;

  virtual std::string provider_key() const = 0;
  // "openclaw" or "wexo-runtime".
  virtual std::string provider_type() const = 0;

  virtual ProviderCall invoke(std::string agent_id, SharedJson binding, SharedJson input,
                              std::chrono::milliseconds timeout) = 0;

  // Default: releases the observer at once and runs invoke.
  virtual ProviderCall invoke_with_activity(std::string agent_id, SharedJson binding, SharedJson input,
                                            std::chrono::milliseconds timeout, runtime::InvocationObserver observer);

  // Default: when first awaited, releases the observer, starts invoke and waits for the first of
  // its end (its result) and the cancellation ({"provider invocation cancelled", 0}; the call is
  // then dropped). Neither side has priority when both are ready at once.
  virtual ProviderCall invoke_cancellable(std::string agent_id, SharedJson binding, SharedJson input,
                                          std::chrono::milliseconds timeout, runtime::InvocationObserver observer,
                                          runtime::InvocationCancellation cancellation);
};

using AgentGatewayProviderRef = std::shared_ptr<AgentGatewayProvider>;

// A provider of the runtime offered to the relay as an in-process provider, under a name.
struct InProcessCapabilityProvider {
  std::string name;
  std::shared_ptr<runtime::CapabilityProvider> provider;
};

// {name, provider} when the provider supports at least one of "chat", "embedding",
// "transcription", "tool" and "realtime" (asked in this order, stopping at the first), else "in-process
// provider must support at least one gateway capability".
Result<InProcessCapabilityProvider, std::string> ensure_in_process_capabilities(
    std::string name, std::shared_ptr<runtime::CapabilityProvider> provider);

}  // namespace wexo::gateway
