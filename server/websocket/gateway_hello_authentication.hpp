#pragma once
// The authentication of a gateway hello: from the machine's stored authorization and what the hello
// presents (a device token; a follow-up that may be an enrollment token, an App or distribution id,
// an approved pairing request's id or the bootstrap token) the gateway is admitted, possibly with a
// new device token, or its machine must be paired first.
//
// The follow-up and the tokens are bearer values: they are compared in constant time where they are
// secrets, stored only as digests, and never logged.

#include "common/async/awaitable.hpp"
#include "server/state/app_state.hpp"
#include "server/state/gateway_session_slots.hpp"

namespace wexo::server {

// A device token whose expiry is this near is replaced on the next hello.
inline constexpr std::chrono::seconds GATEWAY_CREDENTIAL_RENEWAL_WINDOW{2'592'000};

// The outcome for one hello; failures are GatewayHelloRefused with the display text of the error.
// The bootstrap token matches only a non-empty setting; one the installation generated for itself
// admits loopback peers only (elsewhere it is an unknown follow-up). A revoked authorization becomes
// active again only through an approval (an enrollment, a distribution, the bootstrap token or an
// approved pairing request).
asio::awaitable<GatewayHelloOutcome> authenticate_gateway_hello(const AppState& state,
                                                                GatewayHelloCredentials credentials);

}  // namespace wexo::server
