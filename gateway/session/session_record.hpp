#pragma once
// The Agent Gateway's session record and the JSON records it is kept in.
//
// GatewaySessionRecord is what a running gateway holds in memory: its machine identity, what the
// Server granted it (gateway id, Device Token with generation and expiry, the session to resume),
// the App it waits to join, a guest App registered for it and a pairing request. It is stored as
// host state in the runtime store (StoredGatewaySession, stored_session.hpp) or written to a
// session file (session_file.hpp).
//
// JSON (every object strict: unknown members refused, aliases read but never written):
//   GuestProjectSummary  id (UUID; alias projectId), appId (absent: ""), appSlug (alias projectSlug),
//                        deploymentId (UUID), deployment, endpointPath, apiKey, claimToken, expiresAt
//   PairingSummary       requestId (UUID), authUrl
//   StoredGatewaySession version, identity?, gatewayId?, deviceToken?, tokenGeneration?,
//                        tokenExpiresAt?, resumeSessionId?, pendingAppId?, createdAtUnix,
//                        guestApp? (alias guestProject), pairing?
//   GatewaySessionRecord the same without version, identity required (the session file's form)
// Optional members: absent or null read as none; none is never written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/codec.hpp"
#include "common/json/uuid_codec.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/identity/machine_identity.hpp"
#include "gateway/identity/machine_identity_json.hpp"

namespace wexo::gateway {

// The guest App registered for a gateway.
struct GuestProjectSummary {
  Uuid id;
  std::string app_id;  // an App id, or empty
  std::string app_slug;
  Uuid deployment_id;
  std::string deployment;     // deployment name
  std::string endpoint_path;  // path of the guest App's invocation endpoint
  std::string api_key;        // the guest App's project API key (a secret)
  std::string claim_token;    // guest claim token (a secret)
  std::string expires_at;     // as the Server sent it

  friend bool operator==(const GuestProjectSummary&, const GuestProjectSummary&) = default;
};

// A pairing request waiting for approval.
struct PairingSummary {
  Uuid request_id;
  std::string auth_url;  // where a person approves the request

  friend bool operator==(const PairingSummary&, const PairingSummary&) = default;
};

struct GatewaySessionRecord {
  MachineIdentity identity;
  std::optional<std::string> gateway_id;
  std::optional<std::string> device_token;  // the gateway's bearer credential
  std::optional<std::uint64_t> token_generation;
  std::optional<std::string> token_expires_at;  // as the Server sent it; never parsed
  std::optional<Uuid> resume_session_id;
  std::optional<std::string> pending_app_id;  // cleared once a Device Token arrives
  std::uint64_t created_at_unix = 0;          // Unix seconds, greater than zero
  std::optional<GuestProjectSummary> guest_app;
  std::optional<PairingSummary> pairing;

  // A record holding only the identity and the creation time, validated.
  static Result<GatewaySessionRecord, std::string> create(MachineIdentity identity, std::uint64_t created_at_unix);

  friend bool operator==(const GatewaySessionRecord&, const GatewaySessionRecord&) = default;
};

// The Device Token form: the gateway credential prefix ("Gateway Device Token must start with
// wexo_gc_"), then 48 to 256 bytes in all with only ASCII letters, digits, "-" and "_" after the
// prefix ("invalid Gateway Device Token").
Result<void, std::string> check_gateway_device_token(std::string_view token);

// The record's rules, in this order; the first that fails gives its text: identity consistent with
// its private key; gateway id 3-128 id-text bytes; Device Token prefix, then length 48-256 and
// characters; gateway id and generation together with a token, generation above zero; no
// generation or expiry without a token; pending App id form; creation time above zero; then the
// guest App (App id, slug, deployment, endpoint path, API key, claim token, expiry) and the
// pairing URL.
Result<void, std::string> validate_gateway_session_record(const GatewaySessionRecord& record);

// The host-state form of a record.
struct StoredGatewaySession {
  std::uint32_t version = 0;
  std::optional<MachineIdentity> identity;
  std::optional<std::string> gateway_id;
  std::optional<std::string> device_token;
  std::optional<std::uint64_t> token_generation;
  std::optional<std::string> token_expires_at;
  std::optional<Uuid> resume_session_id;
  std::optional<std::string> pending_app_id;
  std::uint64_t created_at_unix = 0;
  std::optional<GuestProjectSummary> guest_app;
  std::optional<PairingSummary> pairing;

  friend bool operator==(const StoredGatewaySession&, const StoredGatewaySession&) = default;
};

// The version StoredGatewaySession is written and read with; other versions read as no session.
inline constexpr std::uint32_t kStoredGatewaySessionVersion = 2;

}  // namespace wexo::gateway

namespace wexo::json {

template <>
struct RecordTraits<gateway::GuestProjectSummary> {
  using T = gateway::GuestProjectSummary;
  static constexpr std::string_view name = "GuestProjectSummary";
  static constexpr auto fields = std::tuple{field("id", &T::id).alias("projectId"),
                                            with_default("appId", &T::app_id),
                                            field("appSlug", &T::app_slug).alias("projectSlug"),
                                            field("deploymentId", &T::deployment_id),
                                            field("deployment", &T::deployment),
                                            field("endpointPath", &T::endpoint_path),
                                            field("apiKey", &T::api_key),
                                            field("claimToken", &T::claim_token),
                                            field("expiresAt", &T::expires_at)};
};

template <>
struct RecordTraits<gateway::PairingSummary> {
  using T = gateway::PairingSummary;
  static constexpr std::string_view name = "PairingSummary";
  static constexpr auto fields = std::tuple{field("requestId", &T::request_id), field("authUrl", &T::auth_url)};
};

template <>
struct RecordTraits<gateway::GatewaySessionRecord> {
  using T = gateway::GatewaySessionRecord;
  static constexpr std::string_view name = "GatewaySessionRecord";
  static constexpr auto fields = std::tuple{field("identity", &T::identity),
                                            optional("gatewayId", &T::gateway_id),
                                            optional("deviceToken", &T::device_token),
                                            optional("tokenGeneration", &T::token_generation),
                                            optional("tokenExpiresAt", &T::token_expires_at),
                                            optional("resumeSessionId", &T::resume_session_id),
                                            optional("pendingAppId", &T::pending_app_id),
                                            field("createdAtUnix", &T::created_at_unix),
                                            optional("guestApp", &T::guest_app).alias("guestProject"),
                                            optional("pairing", &T::pairing)};
};

template <>
struct RecordTraits<gateway::StoredGatewaySession> {
  using T = gateway::StoredGatewaySession;
  static constexpr std::string_view name = "StoredGatewaySession";
  static constexpr auto fields = std::tuple{field("version", &T::version),
                                            optional("identity", &T::identity),
                                            optional("gatewayId", &T::gateway_id),
                                            optional("deviceToken", &T::device_token),
                                            optional("tokenGeneration", &T::token_generation),
                                            optional("tokenExpiresAt", &T::token_expires_at),
                                            optional("resumeSessionId", &T::resume_session_id),
                                            optional("pendingAppId", &T::pending_app_id),
                                            field("createdAtUnix", &T::created_at_unix),
                                            optional("guestApp", &T::guest_app).alias("guestProject").trailing(),
                                            optional("pairing", &T::pairing).trailing()};
};

}  // namespace wexo::json
