#pragma once
// Field tables of the handshake records (handshake.hpp) for the JSON record codec. Include this only
// where a record is nested in another record; everyone else goes through payload_codec.hpp.

#include <tuple>

#include "common/json/codec.hpp"
#include "common/json/uuid_codec.hpp"
#include "gateway/protocol/handshake.hpp"

namespace wexo::json {

template <>
struct RecordTraits<protocol::ChallengePayload> {
  using T = protocol::ChallengePayload;
  static constexpr std::string_view name = "ChallengePayload";
  static constexpr auto fields =
      std::tuple{field("nonce", &T::nonce), field("timestamp", &T::timestamp), field("audience", &T::audience)};
};

template <>
struct RecordTraits<protocol::AgentDescriptor> {
  using T = protocol::AgentDescriptor;
  static constexpr std::string_view name = "AgentDescriptor";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("name", &T::name), with_default("metadata", &T::metadata)};
};

template <>
struct RecordTraits<protocol::GatewayMachineProof> {
  using T = protocol::GatewayMachineProof;
  static constexpr std::string_view name = "GatewayMachineProof";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("publicKey", &T::public_key),
                                            field("signature", &T::signature), field("signedAt", &T::signed_at)};
};

template <>
struct RecordTraits<protocol::GatewayHelloAuth> {
  using T = protocol::GatewayHelloAuth;
  static constexpr std::string_view name = "GatewayHelloAuth";
  static constexpr auto fields = std::tuple{optional("deviceToken", &T::device_token).trailing()};
};

template <>
struct RecordTraits<protocol::HelloParams> {
  using T = protocol::HelloParams;
  static constexpr std::string_view name = "HelloParams";
  // In the array form the first five values must be there (null for no session to resume); auth and
  // followup may be left off the end.
  static constexpr auto fields = std::tuple{field("protocol", &T::protocol),
                                            optional("resumeSessionId", &T::resume_session_id),
                                            field("agents", &T::agents),
                                            with_default("metadata", &T::metadata).array_required(),
                                            field("machine", &T::machine),
                                            with_default("auth", &T::auth),
                                            optional("followup", &T::followup).trailing()};
};

template <>
struct RecordTraits<protocol::GatewayWelcomeAuth> {
  using T = protocol::GatewayWelcomeAuth;
  static constexpr std::string_view name = "GatewayWelcomeAuth";
  static constexpr auto fields = std::tuple{field("deviceToken", &T::device_token), field("generation", &T::generation),
                                            field("expiresAt", &T::expires_at)};
};

template <>
struct RecordTraits<protocol::WelcomePayload> {
  using T = protocol::WelcomePayload;
  static constexpr std::string_view name = "WelcomePayload";
  static constexpr auto fields =
      std::tuple{field("gatewayId", &T::gateway_id), field("connectionId", &T::connection_id),
                 field("sessionId", &T::session_id), field("heartbeatIntervalMs", &T::heartbeat_interval_ms),
                 field("resumed", &T::resumed),      optional("auth", &T::auth).trailing()};
};

template <>
struct RecordTraits<protocol::PairingRequiredPayload> {
  using T = protocol::PairingRequiredPayload;
  static constexpr std::string_view name = "PairingRequiredPayload";
  static constexpr auto fields =
      std::tuple{field("requestId", &T::request_id), field("authUrl", &T::auth_url), field("retryable", &T::retryable),
                 field("recommendedNextStep", &T::recommended_next_step), field("retryAfterMs", &T::retry_after_ms)};
};

}  // namespace wexo::json
