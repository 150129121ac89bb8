#pragma once
// The gateway's reconnect loop: one relay session after the other, with a doubling wait between
// them capped by where the Server lives, the Server's pairing request turned into an authorization
// prompt, and each turn told to the console and the status observer.
//
//   ReconnectLinks links{.store = store, .interrupt = ctrl_c};
//   Result<void, std::string> ended = co_await run_reconnect_loop(config, record, links);
//
// run_gateway_relay races the loop against a change of the providers registry file and the run's
// stop request; the first to finish decides and the others are dropped (a running session with
// them, which closes its connection).

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "gateway/relay/relay_session.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::gateway {

// 3 s for a Server on this machine or a private network ("localhost", a name ending in ".local",
// 0.0.0.0, 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16, 100.64/10, ::, ::1, fc00::/7,
// fe80::/10), else 30 s, also for an address that does not parse or has no host.
std::chrono::seconds reconnect_backoff_cap_secs(std::string_view server_address);

// What the loop shares with its caller and lends to each session.
struct ReconnectLinks {
  std::optional<GatewaySessionStore> store;
  std::shared_ptr<const AuthorizationObserver> authorization_observer;
  std::shared_ptr<const PairingObserver> pairing_observer;
  std::shared_ptr<const GuestAppObserver> guest_app_observer;
  // The process interrupt (Ctrl-C): ends a running session gracefully, and a wait at once.
  async::CancellationToken interrupt;
  // Times the waits of the loop and its sessions; the system clock when null.
  async::Clock* clock = nullptr;
  // True once the embedding is stopping the gateway: a session that ends then (its Server may be
  // stopping too) ends the loop with success instead of being announced and retried.
  std::function<bool()> stop_requested;
};

// Runs sessions until one ends with stop, the interrupt comes during a wait (both ok), the connect
// URL is refused or a pairing cannot be saved (that error text). One trace upload queue and its
// four permits serve every session of the run.
asio::awaitable<Result<void, std::string>> run_reconnect_loop(const RelaySessionConfig& config,
                                                              GatewaySessionRecord& record, ReconnectLinks links);

// Finishes once the registry file's bytes differ from `initial` (an unreadable file reads as
// empty), looking every 2 s.
asio::awaitable<void> watch_provider_registry(std::filesystem::path registry_file, std::string initial,
                                              async::Clock& clock);

// The first of the gateway run's three ends.
struct GatewayRelayResult {
  enum class End { loop_finished, registry_changed, stop_requested };
  End end = End::loop_finished;
  Result<void, std::string> loop;  // the loop's result when it finished
};

// The reconnect loop raced against the registry watch and `stop` (at once when already cancelled).
asio::awaitable<GatewayRelayResult> run_gateway_relay(const RelaySessionConfig& config, GatewaySessionRecord& record,
                                                      ReconnectLinks links, std::filesystem::path registry_file,
                                                      std::string registry_bytes, async::CancellationToken stop);

// The registry file's bytes as the watch compares them: empty when it cannot be read.
std::string read_registry_bytes(const std::filesystem::path& registry_file);

}  // namespace wexo::gateway
