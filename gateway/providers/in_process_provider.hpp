#pragma once
// InProcessProvider: serves relayed invocations with a provider of the runtime running inside the
// gateway (the OpenAI-compatible HTTP model provider the gateway command builds from providers.json).
// Each call reads the capability and the request context from the invocation's binding, checks the
// runtime provider serves the capability, turns the input into invocation data (decoding a base64
// binary input), and returns the provider's JSON answer.
//
// Every failure is kind 0 except the time limit: "in-process provider request timed out", kind 1.
// Both invoke_with_activity and invoke_cancellable apply the time limit, so a hung upstream cannot
// hold an invocation place until a cancel that may never come: when it passes, the runtime
// provider's cancellation (the call's own) is set and the call fails with the timeout. The
// caller's cancellation of invoke_cancellable is only read: it reaches the runtime provider, and
// the call then ends with the provider's answer. Setting it would make a relayed invocation that
// timed out look cancelled by the Server, closed without an answer.

#include "common/async/clock.hpp"
#include "gateway/relay/agent_gateway_provider.hpp"
#include "runtime/provider.hpp"

#include <memory>
#include <string>

namespace wexo::gateway {

inline constexpr std::string_view IN_PROCESS_TIMEOUT = "in-process provider request timed out";

class InProcessProvider final : public AgentGatewayProvider {
 public:
  // ensure_in_process_capabilities' rule and text.
  static Result<std::shared_ptr<InProcessProvider>, std::string> create(
      std::string name, std::shared_ptr<runtime::CapabilityProvider> provider,
      async::Clock& clock = async::SystemClock::instance());

  std::string provider_key() const override { return name_; }
  std::string provider_type() const override { return "wexo-runtime"; }

  ProviderCall invoke(std::string agent_id, SharedJson binding, SharedJson input,
                      std::chrono::milliseconds timeout) override;
  ProviderCall invoke_with_activity(std::string agent_id, SharedJson binding, SharedJson input,
                                    std::chrono::milliseconds timeout, runtime::InvocationObserver observer) override;
  ProviderCall invoke_cancellable(std::string agent_id, SharedJson binding, SharedJson input,
                                  std::chrono::milliseconds timeout, runtime::InvocationObserver observer,
                                  runtime::InvocationCancellation cancellation) override;

  const std::shared_ptr<runtime::CapabilityProvider>& runtime_provider() const { return provider_; }

 private:
  InProcessProvider(std::string name, std::shared_ptr<runtime::CapabilityProvider> provider, async::Clock& clock)
      : name_(std::move(name)), provider_(std::move(provider)), clock_(clock) {}

  ProviderCall run_with_limit(std::string agent_id, SharedJson binding, SharedJson input,
                              std::chrono::milliseconds timeout, runtime::InvocationObserver observer,
                              runtime::InvocationCancellation caller);

  std::string name_;
  std::shared_ptr<runtime::CapabilityProvider> provider_;
  async::Clock& clock_;
};

// The ProviderRequest of one in-process call, or the failure text: capability check first, then the
// binding's context members and the input (see the file comment).
Result<runtime::ProviderRequest, std::string> in_process_request(const runtime::CapabilityProvider& provider,
                                                                 const std::string& provider_name,
                                                                 const std::string& agent_id, const Json& binding,
                                                                 const Json& input);

}  // namespace wexo::gateway
