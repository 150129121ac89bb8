#pragma once
// One invocation of a provider with no runtime around it: what a runtime made for this one call
// would answer (the provider, one agent and one endpoint registered, the endpoint invoked once in a
// new session, the runtime dropped), without building the registry, the session store, the trace
// outbox and the events that such a runtime makes and drops.
//
//   runtime::SingleCall call{.project_id = "app", .provider_id = "server-provider", .provider = provider,
//                            .agent = agent, .endpoint = endpoint, .session_id = id, .input = data,
//                            .metadata = Json::object()};
//   Result<ProviderResponse, RuntimeError> answer = co_await runtime::invoke_single_call(std::move(call));
//
// The checks and their errors, in order, are those of RuntimeApplication::create, register_provider,
// register_agent, register_endpoint and invoke: the project, the provider id, the agent definition
// (check_agent_definition; its provider must be `provider_id`), the endpoint definition
// (check_endpoint_definition; its agent must be the agent, which must list the capability), the
// endpoint and session identifiers, then the provider's support of the capability and the
// cancellation. The provider then gets the request of a new session (state {}, revision 0) and an
// observer whose events count as its activity; the endpoint's timeout is the idle limit, as in
// RuntimeApplication::invoke. A state the provider returns is dropped with the session.

#include "common/async/clock.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/errors.hpp"
#include "runtime/invocation_data.hpp"
#include "runtime/manifest/model.hpp"
#include "runtime/provider.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace wexo::runtime {

struct SingleCall {
  std::string project_id;
  std::string provider_id;
  std::shared_ptr<CapabilityProvider> provider;
  AgentDefinition agent;
  EndpointDefinition endpoint;
  std::string session_id;
  InvocationData input;
  Json metadata;
};

boost::asio::awaitable<Result<ProviderResponse, RuntimeError>> invoke_single_call(
    SingleCall call, InvocationCancellation cancellation = InvocationCancellation(),
    async::Clock& clock = async::SystemClock::instance());

}  // namespace wexo::runtime
