#include "server/relay/relayed_capability_provider.hpp"

#include <algorithm>
#include <limits>

#include "common/encoding/base64.hpp"
#include "gateway/protocol/gateway_message.hpp"
#include "server/relay/relay_dispatch.hpp"

namespace wexo::server {

std::uint64_t relay_timeout_ms(std::chrono::nanoseconds timeout) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  const std::uint64_t whole = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  return std::clamp(whole, MIN_RELAY_TIMEOUT_MS, MAX_RELAY_TIMEOUT_MS);
}

Result<Json, std::string> relay_invocation_input(runtime::InvocationData data, const Json& metadata) {
  if (auto* json = data.get_if<runtime::InvocationJson>()) return std::move(json->value);
  const auto& bytes = data.get_if<runtime::InvocationBinary>()->bytes;
  std::string text = base64_encode(ByteView(bytes), Base64::standard);
  if (text.size() > protocol::MAX_RELAY_BINARY_INPUT_CHARS) {
    return unexpected(std::string("agent gateway binary input is too large"));
  }
  Json inner = Json::object();
  inner["data"] = std::move(text);
  inner["encoding"] = "base64";
  inner["metadata"] = metadata;
  Json wrapper = Json::object();
  wrapper["_wexoBinary"] = std::move(inner);
  return wrapper;
}

runtime::RuntimeError relay_failure_error(const RelayFailure& failure, const std::string& name,
                                          std::uint64_t timeout_ms) {
  using E = runtime::RuntimeError;
  switch (failure.kind) {
    case RelayFailure::Kind::unavailable: return E::ProviderUnavailable(name);
    case RelayFailure::Kind::busy: return E::Busy(name);
    case RelayFailure::Kind::idle_timeout: return E::IdleTimeout(timeout_ms);
    case RelayFailure::Kind::cancelled: return E::Cancelled();
    case RelayFailure::Kind::failed: break;
  }
  return E::ProviderFailed(name, failure.message);
}

RelayedCapabilityProvider::RelayedCapabilityProvider(std::string name, std::string capability, RelayRegistry registry,
                                                     db::EndpointTargetRow target, Uuid request_id,
                                                     std::chrono::nanoseconds timeout, async::Clock* clock)
    : name_(std::move(name)),
      capability_(std::move(capability)),
      registry_(std::move(registry)),
      target_(std::move(target)),
      request_id_(request_id),
      timeout_ms_(relay_timeout_ms(timeout)),
      clock_(clock ? *clock : async::SystemClock::instance()) {}

bool RelayedCapabilityProvider::supports_capability(std::string_view capability) const {
  return capability == capability_;
}

boost::asio::awaitable<runtime::ProviderOutcome> RelayedCapabilityProvider::invoke_with_observer(
    runtime::ProviderRequest request, runtime::InvocationCancellation cancellation,
    runtime::InvocationObserver observer) {
  auto input = relay_invocation_input(std::move(request.data), request.metadata);
  if (!input) co_return unexpected(runtime::invalid_definition(std::move(input).error()));

  RelayRequest relay;
  relay.gateway_id = target_.gateway_id;
  relay.request_id = request_id_;
  relay.idle_timeout = std::chrono::milliseconds(timeout_ms_);
  relay.params.agent_id = target_.agent_id;
  relay.params.binding = target_.binding_config;
  relay.params.input = std::move(input).value();
  relay.params.endpoint_id = target_.endpoint_id;
  relay.params.profile_id = target_.profile_id;
  relay.params.binding_id = target_.binding_id;
  relay.params.timeout_ms = timeout_ms_;
  // The gateway would refuse a request that fails these checks, and a refused send ends its whole
  // session: check before anything is registered (the channel id is set when the relay opens).
  relay.params.channel_id = 1;
  protocol::AgentGatewayMessage probe(protocol::AgentGatewayMessage::Invoke{request_id_, std::move(relay.params)});
  if (auto checked = probe.validate(); !checked) {
    co_return unexpected(runtime::invalid_definition(std::move(checked).error()));
  }
  relay.params = std::move(probe.get_if<protocol::AgentGatewayMessage::Invoke>()->params);
  relay.params_checked = true;  // its send checks the channel id alone

  auto relaying = relay_invocation(registry_, std::move(relay), std::move(cancellation), std::move(observer), clock_);
  RelayResult result = co_await std::move(relaying);
  if (!result) co_return unexpected(relay_failure_error(result.error(), name_, timeout_ms_));
  runtime::ProviderResponse response;
  response.data = runtime::InvocationData(runtime::InvocationJson{std::move(result).value()});
  response.metadata = Json::object();
  co_return response;
}

}  // namespace wexo::server
