#pragma once
// EmbeddedRuntimeAgentProvider: the in-app gateway's provider for one provider requirement of the
// manifest it serves. An invocation from the Server names an agent; the provider checks the agent
// is registered with this provider, picks the agent's runtime endpoint (the binding's
// `runtimeEndpoint`, else `source.runtimeEndpoint`, else the agent's only endpoint, else the one
// named like the agent), and runs the runtime's traced invoke directly (no engine handle): one
// outbox record, the activity and trace observers, the provider's events to the caller's observer.
//
//   invoke                 the runtime input raced against the time limit on the caller's
//                          executor: "embedded runtime request timed out" (timed out) when the
//                          limit wins; the run is dropped at its current wait.
//   invoke_with_activity   exactly invoke; the activity observer is released unused.
//   invoke_cancellable     the caller's cancellation and observer; the time limit is not applied
//                          (the endpoint's idle limit and the cancellation end the run).
// A runtime error fails with its public message, timed out only for the idle-timeout error. JSON
// output is the output; binary output is {"bytes":[...],"format":"binary"}.
//
// Holds no mutable state: the session may call it for several invocations at once.

#include <memory>
#include <string>

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "gateway/relay/agent_gateway_provider.hpp"
#include "runtime/application.hpp"
#include "runtime/invocation_worker.hpp"

namespace wexo::mobile_ffi {

inline constexpr std::string_view kEmbeddedRuntimeTimedOut = "embedded runtime request timed out";

class EmbeddedRuntimeAgentProvider final : public gateway::AgentGatewayProvider {
 public:
  EmbeddedRuntimeAgentProvider(std::string provider_id, runtime::RuntimeApplication runtime,
                               std::shared_ptr<runtime::InvocationWorker> worker)
      : provider_id_(std::move(provider_id)), runtime_(std::move(runtime)), worker_(std::move(worker)) {}

  std::string provider_key() const override { return provider_id_; }
  std::string provider_type() const override { return "wexo-runtime"; }

  gateway::ProviderCall invoke(std::string agent_id, gateway::SharedJson binding, gateway::SharedJson input,
                               std::chrono::milliseconds timeout) override;
  gateway::ProviderCall invoke_cancellable(std::string agent_id, gateway::SharedJson binding, gateway::SharedJson input,
                                           std::chrono::milliseconds timeout, runtime::InvocationObserver observer,
                                           runtime::InvocationCancellation cancellation) override;

 private:
  std::string provider_id_;
  runtime::RuntimeApplication runtime_;
  std::shared_ptr<runtime::InvocationWorker> worker_;  // the worker slot shared with the runtime object
};

// The runtime input of one invocation for the agent, or the failure text (see the file comment):
// endpoint, session (the binding's `sessionId` when not blank, as given; else "gateway-session"),
// a copy of the input as JSON data, metadata {"source":"agent-gateway"}.
Result<runtime::InvocationInput, std::string> resolve_embedded_invocation(const runtime::RuntimeApplication& runtime,
                                                                          std::string_view provider_id,
                                                                          std::string_view agent_id,
                                                                          const Json& binding, const Json& input);

// The session's output value of the runtime's output data.
Json embedded_output_value(const runtime::InvocationData& data);

}  // namespace wexo::mobile_ffi
