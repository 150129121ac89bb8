#pragma once
// CapabilityProvider: the one interface through which the runtime calls every provider (an
// OpenAI-compatible model server, a capability relayed to an Agent Gateway, a provider of the mobile
// app). The runtime holds providers as std::shared_ptr<CapabilityProvider>, shares them among
// concurrent invocations, and never knows what they are.
//
// A call takes a ProviderRequest and an InvocationCancellation over and returns a task that resolves
// to a ProviderResponse or a RuntimeError. Creating the task does no work (asio::awaitable is lazy);
// the call starts when the task is first awaited. The task owns everything it needs except the
// provider, which must outlive it. A provider should watch the cancellation and stop early with
// RuntimeError::Cancelled; the runtime does not rely on it.
//
// An implementation overrides supports_capability and at least one of invoke / invoke_with_observer:
// each one's default calls the other (invoke passes a new no-op observer; invoke_with_observer
// releases the observer without calling it). The runtime asks supports_capability first, then calls
// invoke_with_observer.

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/errors.hpp"
#include "runtime/invocation_data.hpp"
#include "runtime/invocation_events.hpp"
#include "runtime/manifest/model.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::runtime {

// Everything a provider may use for one call; moved into the call.
struct ProviderRequest {
  std::string project_id;  // of the runtime making the call
  std::string endpoint;    // the endpoint being invoked
  std::string session_id;
  AgentDefinition agent;   // a copy of the endpoint's agent
  std::string capability;  // e.g. "chat"
  Json metadata;           // the invocation's metadata as the caller gave it
  Json state;              // the session's state ({} for a new session)
  std::uint64_t state_revision = 0;
  InvocationData data;  // the invocation input
};

// What a successful call resolves to.
struct ProviderResponse {
  InvocationData data;
  Json metadata;              // chosen by the provider, e.g. a content type
  std::optional<Json> state;  // the session's new state; none keeps the state as it was
};

using ProviderOutcome = Result<ProviderResponse, RuntimeError>;

class CapabilityProvider {
 public:
  virtual ~CapabilityProvider() = default;

  // Whether this provider serves the capability (the providers of this system compare names byte
  // for byte, or accept every name). Must not depend on the registry of the runtime asking.
  virtual bool supports_capability(std::string_view capability) const = 0;

  virtual boost::asio::awaitable<ProviderOutcome> invoke(ProviderRequest request, InvocationCancellation cancellation);

  // Reports InvocationEvents to the observer while it runs.
  virtual boost::asio::awaitable<ProviderOutcome> invoke_with_observer(ProviderRequest request,
                                                                       InvocationCancellation cancellation,
                                                                       InvocationObserver observer);
};

}  // namespace wexo::runtime
