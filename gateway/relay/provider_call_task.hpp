#pragma once
// The two tasks of an accepted agent.invoke: run_provider_call when a provider matched (the call
// raced against the invocation's cancellation, its outcome turned into the response), and
// report_provider_not_available when none did. Both end in deliver_invocation_result. Also the
// per-call observer that turns provider progress into agent.invocationActivity events and stage
// telemetry.

#include "gateway/relay/agent_gateway_provider.hpp"
#include "gateway/relay/invocation_context.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/invocation_events.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace wexo::gateway {

inline constexpr std::string_view PROVIDER_NOT_CONNECTED =
    "The requested provider is not connected to this Agent Gateway.";
inline constexpr std::string_view INVOCATION_CANCELLED = "Invocation cancelled";
// How long a cancelled call is still waited for before it is dropped.
inline constexpr std::chrono::seconds CANCELLED_CALL_GRACE{1};

// What the provider call task holds beside the context.
struct ProviderCallData {
  std::string agent_id;
  SharedJson binding;
  SharedJson input;
  std::uint64_t channel_id = 0;
  std::uint64_t timeout_ms = 0;
  std::chrono::milliseconds activity_interval{1000};
  AgentGatewayProviderRef provider;
  runtime::InvocationCancellation cancellation;  // the session keeps a copy to cancel with
  bool activity_ready = false;                   // as the session's flag stood at intake
};

// The per-call observer: ignores everything once cancelled; with activity ready, queues an
// agent.invocationActivity event (without waiting or acknowledgement) for every stage notification
// and for other notifications at most once per activity interval; records stage notifications in
// the telemetry and hands the events to the status observer.
runtime::InvocationObserver relay_invocation_observer(const InvocationContext& context, const ProviderCallData& call);

asio::awaitable<void> run_provider_call(InvocationContext context, ProviderCallData call);

asio::awaitable<void> report_provider_not_available(InvocationContext context, std::uint64_t channel_id);

}  // namespace wexo::gateway
