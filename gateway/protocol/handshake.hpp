#pragma once
// The records that open a `wexo.agent-gateway/1` connection:
//
//   Server -> gateway   event "gateway.challenge"           ChallengePayload
//   gateway -> Server   request "gateway.hello"             HelloParams (AgentDescriptor,
//                                                           GatewayMachineProof, GatewayHelloAuth)
//   Server -> gateway   response to the hello, ok           WelcomePayload (GatewayWelcomeAuth)
//   Server -> gateway   event "gateway.pairingRequired"     PairingRequiredPayload
//
// Encoding and decoding (JSON value <-> record) are in payload_codec.hpp. Decoders enforce only the
// JSON shapes; limits on lengths and ranges are checked by message validation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.hpp"
#include "common/uuid.hpp"

namespace wexo::protocol {

// Strict. Members: nonce, timestamp, audience.
struct ChallengePayload {
  std::string nonce;            // 64 lowercase hex digits, fresh per connection
  std::uint64_t timestamp = 0;  // the Server's clock at the challenge, ms since the Unix epoch
  std::string audience;         // "<scheme>://<host>/v1/agent-gateway/connect"
};

// Lenient: unknown members are skipped. `metadata` defaults to null and is always written.
struct AgentDescriptor {
  std::string id;
  std::string name;
  Json metadata;
};

// Strict. Members: id, publicKey, signature, signedAt.
struct GatewayMachineProof {
  std::string id;               // the machine id
  std::string public_key;       // `publicKey`, base64url without padding
  std::string signature;        // base64url without padding, over the machine-proof text
  std::uint64_t signed_at = 0;  // `signedAt`, ms since the Unix epoch
};

// Strict. Written as {} without a token; null reads as no token.
struct GatewayHelloAuth {
  std::optional<std::string> device_token;  // `deviceToken`
};

// Strict. `metadata` defaults to null and `auth` to no token when missing; both are always written;
// "auth": null is refused. An optional member that is null reads as absent.
struct HelloParams {
  std::string protocol;                   // WEXO_AGENT_GATEWAY_PROTOCOL
  std::optional<Uuid> resume_session_id;  // `resumeSessionId`
  std::vector<AgentDescriptor> agents;
  Json metadata;
  GatewayMachineProof machine;
  GatewayHelloAuth auth;
  std::optional<std::string> followup;
};

// Strict. All members required.
struct GatewayWelcomeAuth {
  std::string device_token;  // `deviceToken`
  std::uint64_t generation = 0;
  std::string expires_at;  // `expiresAt`, RFC 3339 with "+00:00", kept as received
};

// Strict. `auth` is optional (absent or null: no new token).
struct WelcomePayload {
  std::string gateway_id;                   // `gatewayId`
  Uuid connection_id;                       // `connectionId`
  Uuid session_id;                          // `sessionId`
  std::uint64_t heartbeat_interval_ms = 0;  // `heartbeatIntervalMs`
  bool resumed = false;
  std::optional<GatewayWelcomeAuth> auth;
};

// Strict. All members required.
struct PairingRequiredPayload {
  Uuid request_id;       // `requestId`
  std::string auth_url;  // `authUrl`
  bool retryable = false;
  std::string recommended_next_step;  // `recommendedNextStep`
  std::uint64_t retry_after_ms = 0;   // `retryAfterMs`
};

}  // namespace wexo::protocol
