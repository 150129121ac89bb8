#pragma once
// The records of the in-app Agent Gateway as the app sees them: its configuration, its state and
// the status the app reads (with the credential it stores and the pairing it shows).

#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.hpp"

namespace wexo::mobile_ffi {

struct WexoEmbeddedGatewayConfig {
  std::string server_url;
  std::string runtime_database_path;            // where the gateway keeps its stored session
  std::optional<Bytes> server_certificate_der;  // the one trusted Server certificate
  std::string gateway_metadata_json;            // the text of a JSON object
};

// Boundary indexes count from 1 in this order; the status cell holds 0 to 6.
enum class WexoEmbeddedGatewayState : std::uint8_t {
  stopped = 0,
  connecting = 1,
  connected = 2,
  reconnecting = 3,
  authorization_required = 4,
  degraded = 5,
  failed = 6,
};

// The credential the app stores and passes back as the Device Token of its next start.
struct WexoGatewayAuthorization {
  std::string gateway_id;
  std::string device_token;
  std::uint64_t generation = 1;
  std::string expires_at;  // empty when the Server sent none
  bool operator==(const WexoGatewayAuthorization&) const = default;
};

struct WexoGatewayPairing {
  std::string request_id;  // hyphenated lower-case UUID
  std::string auth_url;    // where a person approves the gateway
  bool operator==(const WexoGatewayPairing&) const = default;
};

// The guest App the Server made for this gateway; its API key stays inside the library.
struct WexoGuestProject {
  std::string project_slug;
  std::string endpoint_path;
  std::string claim_token;
  std::string expires_at;
  bool operator==(const WexoGuestProject&) const = default;
};

struct WexoEmbeddedGatewayStatus {
  WexoEmbeddedGatewayState state = WexoEmbeddedGatewayState::stopped;
  std::optional<std::string> last_error;
  std::optional<WexoGuestProject> guest_project;
  std::optional<WexoGatewayAuthorization> authorization;
  std::optional<WexoGatewayPairing> pairing;
};

}  // namespace wexo::mobile_ffi
