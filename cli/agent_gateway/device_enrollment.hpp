#pragma once
// The device enrollment that lets another device (the mobile app) pair with this gateway's App:
// asked for as the authorized gateway with its Device Token, or, before the gateway is authorized,
// as the guest App with its API key. The terminal UI starts one request per pairing request.
//
//   DevicePairingReplies replies(1);
//   co_spawn(executor, request_device_pairing(shared, replies), detached);

#include <optional>
#include <string>

#include "cli/agent_gateway/device_pairing_offer.hpp"
#include "cli/agent_gateway/shared_state.hpp"
#include "common/async/awaitable.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/control/guest_records.hpp"

namespace wexo::cli {

// POST "v1/agent-gateway/deployments/<deployment id>/enrollments" with "Authorization: Bearer
// <Device Token>" ("Gateway device enrollment"), and POST "v1/guest/agent-gateway-enrollments"
// with "Authorization: Bearer <API key>" ("Guest device enrollment"), both without a body, through
// the control API's HTTPS client (pinned to `server_certificate` when given). Errors: the texts of
// join_server_url and build_runtime_control_tls_client; "<name> request failed: <error>";
// "server rejected <name> (HTTP <status>)"; "server returned invalid <name>: <error>".
asio::awaitable<Result<control::GuestGatewayEnrollment, std::string>> request_gateway_device_enrollment(
    std::string server_address, std::optional<Bytes> server_certificate, Uuid deployment_id, std::string device_token);
asio::awaitable<Result<control::GuestGatewayEnrollment, std::string>> request_guest_device_enrollment(
    std::string server_address, std::optional<Bytes> server_certificate, std::string api_key);

// The session view copied (poisoned: "App device pairing state is unavailable"; empty: "Waiting for
// the Agent Gateway to select an App"), then the Device Token (poisoned: "Agent Gateway
// authorization state is unavailable"): with a token the gateway enrollment for the view's
// deployment, else with the view's API key the guest enrollment, else "Waiting for the Agent
// Gateway to connect before pairing a device". No lock is held across the request.
asio::awaitable<Result<control::GuestGatewayEnrollment, std::string>> request_device_enrollment(
    const SessionViewSlot& session_view, const DeviceTokenSlot& device_token);

// The offer of an enrollment: the pairing's Server address and terminal QR, the expiry, the id.
DevicePairingOffer device_pairing_offer(const control::GuestGatewayEnrollment& enrollment);

// The pairing worker: request_device_enrollment on the shared state, then its offer or error text
// sent on `replies`, waiting for room; dropped when the channel is closed.
asio::awaitable<void> request_device_pairing(GatewaySharedState shared, DevicePairingReplies replies);

}  // namespace wexo::cli
