#pragma once
// The one road of every provider-backed invocation: the provider "server-provider", one agent and
// one endpoint, invoked once as a single call; and the mapping of the runtime's errors to the API
// errors clients see.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "runtime/errors.hpp"
#include "runtime/invocation_data.hpp"
#include "runtime/provider.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

inline constexpr std::string_view kServerProviderId = "server-provider";
inline constexpr std::uint64_t kMaxEndpointTimeoutMs = 120'000;

struct DispatchOutput {
  runtime::InvocationData data;
  Json metadata;
};

struct DispatchRequest {
  std::string runtime_project;  // the App's slug
  std::string agent_name;
  std::string endpoint_name;
  std::string capability;  // "chat", "embedding", ...
  std::chrono::milliseconds timeout{0};
  std::shared_ptr<runtime::CapabilityProvider> provider;
  runtime::InvocationData input;
  Uuid agent_id;
  Uuid invocation_id;
};

// The endpoint's idle limit: whole milliseconds clamped to 1..120000.
std::uint64_t endpoint_timeout_ms(std::chrono::milliseconds timeout);

// Invalid for definition, registration, capability and snapshot errors (their own text); Timeout for
// idle timeouts and cancellation; AgentGatewayUnavailable; Backpressure; a provider failure is
// AgentGateway under the provider id "agent-gateway", else Provider, with the failure text alone;
// Internal for store, effect-limit, lookup and internal errors.
ApiError api_error_from_provider_error(const runtime::RuntimeError& error);

// The provider, the agent (id = the agent id's text) and the endpoint invoked once as a single call
// (runtime::invoke_single_call: what a runtime made for the call answers, with no runtime built;
// session = the invocation id's text, metadata {"requestId": same}).
asio::awaitable<Result<DispatchOutput, ApiError>> dispatch_invocation(DispatchRequest request);

}  // namespace wexo::server::api
