#pragma once
// The caller's credential of a long-lived client socket (the monitor stream, the relayed runtime
// socket), watched for as long as the socket lasts: asked again every 30 s, and ended at a launch
// session's expiry. A revoked key, an expired deployment credential or an ended launch session
// thus closes the socket (1008) within 30 s, instead of living on unchecked.
//
//   async::CancellationToken lapsed;
//   auto watching = watch_socket_credential(std::move(watch), lapsed);   // runs until cancelled
//   ... co_await (session(lapsed) || std::move(watching)) ...           // lapsed.cancel() at the lapse

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "common/async/awaitable.hpp"
#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/time/timestamp.hpp"

namespace wexo::server {

inline constexpr std::chrono::seconds kSocketCredentialRecheck{30};

// The close code a socket gets when its credential lapses: policy violation.
inline constexpr std::uint16_t kCredentialLapsedCloseCode = 1008;

struct SocketCredentialWatch {
  // Asked every kSocketCredentialRecheck: false when the credential no longer admits the caller.
  // A check that cannot tell (a failed database read) answers true: the next one decides.
  std::function<asio::awaitable<bool>()> still_valid;
  // The wall time at which the credential ends (a launch session's expiry); none: no fixed end.
  std::optional<Timestamp> expires_at;
  async::Clock* clock = nullptr;  // the system clock when null
};

// Cancels `lapsed` once the credential lapses (the expiry reached, or a check answering false),
// then waits to be cancelled itself; never completes on its own.
asio::awaitable<void> watch_socket_credential(SocketCredentialWatch watch, async::CancellationToken lapsed);

}  // namespace wexo::server
