#pragma once
// The two steps of a gateway session that other parts of the Server supply: the authentication of
// a hello and the storing of runtime telemetry. The Server state holds them; an empty slot refuses
// every hello ("authentication required") and answers every telemetry batch Failed.

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "common/async/awaitable.hpp"
#include "common/uuid.hpp"
#include "gateway/telemetry/telemetry_records.hpp"
#include "server/db/gateway_rows.hpp"

namespace wexo::server {

struct AppState;

// What a hello presents for its authentication.
struct GatewayHelloCredentials {
  std::string machine_id;  // proven by the machine signature and recorded before the call
  std::optional<std::string> device_token;
  std::optional<std::string> followup;  // a bearer value (App id, distribution id, tokens): never logged
  bool peer_is_loopback = false;
};

// The outcome of a hello's authentication.
struct GatewayHelloAdmitted {
  db::GatewayAuthorizationRow authorization;
  std::optional<std::string> issued_token;  // a device token issued by this hello
  std::optional<Uuid> enrollment_id;        // the enrollment this hello consumed
};
struct GatewayHelloPairingRequired {
  Uuid request_id;
};
struct GatewayHelloRefused {
  std::string error;  // in display form
};
using GatewayHelloOutcome = std::variant<GatewayHelloAdmitted, GatewayHelloPairingRequired, GatewayHelloRefused>;

// What storing one telemetry batch came to.
struct TelemetryIngestOutcome {
  enum class Kind { stored, failed, rejected };
  Kind kind = Kind::stored;
  std::string error;       // failed: logged, the session goes on; rejected: the session ends with it
  bool broadcast = false;  // stored: the batch goes to the monitor clients
};

using AuthenticateGatewayHello =
    std::function<asio::awaitable<GatewayHelloOutcome>(const AppState&, GatewayHelloCredentials)>;
using IngestRuntimeTelemetry = std::function<asio::awaitable<TelemetryIngestOutcome>(
    const AppState&, const std::string& gateway_id, const Uuid& session_id,
    const ::wexo::telemetry::RuntimeTelemetryBatch&)>;

struct GatewaySessionSlots {
  AuthenticateGatewayHello authenticate_hello;
  IngestRuntimeTelemetry ingest_telemetry;
};

}  // namespace wexo::server
