#pragma once
// RelayedCapabilityProvider: runs one capability invocation on an Agent Gateway through its live
// session in the relay registry. Built per invocation (name "agent-gateway", one capability kind,
// the invocation's request id and timeout) and handed to the runtime.
//
// The timeout is clamped to 500..120,000 ms, the range the gateway accepts for `timeoutMs`; the
// clamped value is sent, is the idle deadline, and is the one named by the idle error. A request the
// gateway would refuse (a JSON input over 16 MiB of compact JSON, a binary input whose base64 text
// is over 16 MiB, or any other message check) fails this invocation alone before anything is registered or queued.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/uuid.hpp"
#include "runtime/provider.hpp"
#include "server/db/binding_rows.hpp"
#include "server/relay/relay_failure.hpp"
#include "server/relay/relay_registry.hpp"

namespace wexo::server {

inline constexpr std::uint64_t MIN_RELAY_TIMEOUT_MS = 500;
inline constexpr std::uint64_t MAX_RELAY_TIMEOUT_MS = 120000;

// `timeout` in whole milliseconds (saturating), clamped to the relay range.
std::uint64_t relay_timeout_ms(std::chrono::nanoseconds timeout);

// The input sent for the invocation data: JSON unchanged; bytes as
// {"_wexoBinary":{"data":<standard base64>,"encoding":"base64","metadata":<metadata>}}, refused
// ("agent gateway binary input is too large") when the base64 text is longer than
// MAX_RELAY_BINARY_INPUT_CHARS (16,777,216: inputs up to 12,582,912 bytes are sent).
Result<Json, std::string> relay_invocation_input(runtime::InvocationData data, const Json& metadata);

// The runtime's error for a relay failure of the provider `name`; `timeout_ms` names the idle limit.
runtime::RuntimeError relay_failure_error(const RelayFailure& failure, const std::string& name,
                                          std::uint64_t timeout_ms);

class RelayedCapabilityProvider final : public runtime::CapabilityProvider {
 public:
  // `clock` times the idle deadline (the system clock when null).
  RelayedCapabilityProvider(std::string name, std::string capability, RelayRegistry registry,
                            db::EndpointTargetRow target, Uuid request_id, std::chrono::nanoseconds timeout,
                            async::Clock* clock = nullptr);

  bool supports_capability(std::string_view capability) const override;
  boost::asio::awaitable<runtime::ProviderOutcome> invoke_with_observer(runtime::ProviderRequest request,
                                                                        runtime::InvocationCancellation cancellation,
                                                                        runtime::InvocationObserver observer) override;

 private:
  const std::string name_;
  const std::string capability_;
  const RelayRegistry registry_;
  const db::EndpointTargetRow target_;
  const Uuid request_id_;
  const std::uint64_t timeout_ms_;
  async::Clock& clock_;
};

}  // namespace wexo::server
