#pragma once
// One relay session: one WebSocket connection of the Agent Gateway to its Server, from the connect
// to the close. The reconnect loop runs one session after the other and acts on each outcome.
//
//   RelaySessionLinks links{.store = store, .trace_queue = queue, .trace_permits = permits,
//                           .interrupt = interrupted};
//   RelaySessionOutcome outcome = co_await run_relay_session(connect_url, config, record, links);
//   if (auto* failed = std::get_if<RelaySessionOutcome::Failed>(&outcome.kind)) ...
//
// The session opens the socket, answers the challenge with a hello that proves the machine
// identity, takes the welcome apart into the session record (saved after it changed), bootstraps a
// guest App when asked, runs the first runtime configuration sync, and then serves the Server's
// messages until the connection ends (relay_session_loop.hpp). Every failure is a Failed outcome.

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/uuid.hpp"
#include "gateway/control/trace_upload_queue.hpp"
#include "gateway/relay/relay_session_config.hpp"
#include "gateway/session/session_record.hpp"
#include "gateway/session/stored_session.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace wexo::gateway {

// The protocol's frame cap: the largest message and frame the gateway reads.
inline constexpr std::size_t RELAY_MAX_MESSAGE_BYTES = 0x1100000;
inline constexpr std::chrono::seconds RELAY_CONNECT_TIMEOUT{15};
inline constexpr std::chrono::seconds RELAY_CHALLENGE_TIMEOUT{10};
inline constexpr std::chrono::seconds RELAY_WELCOME_TIMEOUT{10};

struct RelaySessionOutcome {
  // Setting up the session failed, or it ended with an error.
  struct Failed {
    std::string error;
  };
  // An accepted session ended without error; `stop` asks the reconnect loop to end.
  struct Ended {
    bool stop = false;
  };
  // The Server answered the hello with a pairing request.
  struct PairingRequired {
    std::string url;
    Uuid request_id;
    std::chrono::nanoseconds retry_delay{0};
  };
  std::variant<Failed, Ended, PairingRequired> kind;
};

// What the authorization observer is given after each accepted welcome.
struct GatewayAuthorization {
  std::string gateway_id;
  std::string device_token;
  std::uint64_t generation = 1;
  std::optional<std::string> expires_at;
};

using AuthorizationObserver = std::function<void(const GatewayAuthorization&)>;
// Told the pairing that waits; after an accepted welcome, that none does.
using PairingObserver = std::function<void(const std::optional<PairingSummary>&)>;
// Told the guest App the Server created for this gateway, once it is registered and saved.
using GuestAppObserver = std::function<void(const GuestProjectSummary&)>;

// What a session shares with the reconnect loop beside the configuration and the record.
struct RelaySessionLinks {
  std::optional<GatewaySessionStore> store;
  std::shared_ptr<const AuthorizationObserver> authorization_observer;
  std::shared_ptr<const PairingObserver> pairing_observer;
  std::shared_ptr<const GuestAppObserver> guest_app_observer;
  // Where invocations leave their trace observations, shared by the sessions of one run; a
  // session given none makes its own.
  control::TraceUploadQueueRef trace_queue;
  control::TraceUploadPermitsRef trace_permits;
  // The process interrupt (Ctrl-C): cancelled, the running session ends gracefully with stop set.
  async::CancellationToken interrupt;
  // Times the session's waits; the system clock when null.
  async::Clock* clock = nullptr;
};

asio::awaitable<RelaySessionOutcome> run_relay_session(std::string connect_url, const RelaySessionConfig& config,
                                                       GatewaySessionRecord& record, RelaySessionLinks links);

}  // namespace wexo::gateway
