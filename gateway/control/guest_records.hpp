#pragma once
// Replies of the Server's guest and enrollment endpoints, read by the Agent Gateway and the
// launcher: the guest App bootstrap (POST /v1/guest/bootstrap), device enrollments
// (POST /v1/agent-gateway/deployments/{id}/enrollments, POST /v1/guest/agent-gateway-enrollments)
// and the Server status (GET /v1/status). Read only, never written by the gateway.
//
// Strict (unknown members refused): GuestProjectBootstrap, GuestGatewayEnrollment.
// Lenient (unknown members skipped): GuestProject, GuestDeployment, GatewayPairing, ServerStatus.
// Every record also reads from the array form, its values in declared order.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json/codec.hpp"
#include "common/json/error.hpp"
#include "common/json/uuid_codec.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace wexo::control {

// The guest App. Members: id, appId, slug (all required).
struct GuestProject {
  Uuid id;             // row id of the App
  std::string app_id;  // `appId`
  std::string slug;
  bool operator==(const GuestProject&) const = default;
};

// The guest App's deployment. Members: id, name (both required).
struct GuestDeployment {
  Uuid id;
  std::string name;
  bool operator==(const GuestDeployment&) const = default;
};

// Reply of the guest bootstrap. `app` is also accepted as `project` (one of the two, once).
struct GuestProjectBootstrap {
  GuestProject app;
  GuestDeployment deployment;
  std::string endpoint_path;  // `endpointPath`
  std::string api_key;        // `apiKey`: a secret
  std::string claim_token;    // `claimToken`: a secret
  std::string expires_at;     // `expiresAt`, as the Server wrote it
  bool operator==(const GuestProjectBootstrap&) const = default;
};

// What a device needs to pair. `pairingTerminalQr` is optional (absent or null: none).
struct GatewayPairing {
  std::string server_url;                          // `serverUrl`
  std::string pairing_uri;                         // `pairingUri`
  std::string pairing_deep_link;                   // `pairingDeepLink`
  std::optional<std::string> pairing_terminal_qr;  // `pairingTerminalQr`
  bool operator==(const GatewayPairing&) const = default;
};

// Reply of a device enrollment request. `enrollmentId` defaults to none (also at the end of the
// array form); `pairing` is optional (in the array form its element must be there, null for none).
struct GuestGatewayEnrollment {
  std::optional<Uuid> enrollment_id;  // `enrollmentId`
  std::string enrollment_token;       // `enrollmentToken`: a secret
  std::string expires_at;             // `expiresAt`
  std::string deployment;             // name of the deployment the device joins
  std::optional<GatewayPairing> pairing;
  bool operator==(const GuestGatewayEnrollment&) const = default;
};

// Reply of GET /v1/status; only the Dashboard address is read (check it with
// validate_dashboard_url before use).
struct ServerStatus {
  std::optional<std::string> dashboard_url;  // `dashboardUrl`, defaults to none
  bool operator==(const ServerStatus&) const = default;
};

// Whole reply bodies: one JSON value, only whitespace around it. Errors carry the position.
Result<GuestProjectBootstrap, json::JsonError> parse_guest_project_bootstrap(std::string_view body);
Result<GuestGatewayEnrollment, json::JsonError> parse_guest_gateway_enrollment(std::string_view body);
Result<ServerStatus, json::JsonError> parse_server_status(std::string_view body);

}  // namespace wexo::control

namespace wexo::json {

template <>
struct RecordTraits<control::GuestProject> {
  using T = control::GuestProject;
  static constexpr std::string_view name = "GuestProject";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("id", &T::id), field("appId", &T::app_id), field("slug", &T::slug)};
};

template <>
struct RecordTraits<control::GuestDeployment> {
  using T = control::GuestDeployment;
  static constexpr std::string_view name = "GuestDeployment";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("id", &T::id), field("name", &T::name)};
};

template <>
struct RecordTraits<control::GuestProjectBootstrap> {
  using T = control::GuestProjectBootstrap;
  static constexpr std::string_view name = "GuestProjectBootstrap";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("app", &T::app).alias("project"),   field("deployment", &T::deployment),
                 field("endpointPath", &T::endpoint_path), field("apiKey", &T::api_key),
                 field("claimToken", &T::claim_token),     field("expiresAt", &T::expires_at)};
};

template <>
struct RecordTraits<control::GatewayPairing> {
  using T = control::GatewayPairing;
  static constexpr std::string_view name = "GatewayPairing";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("serverUrl", &T::server_url), field("pairingUri", &T::pairing_uri),
                                            field("pairingDeepLink", &T::pairing_deep_link),
                                            optional("pairingTerminalQr", &T::pairing_terminal_qr)};
};

template <>
struct RecordTraits<control::GuestGatewayEnrollment> {
  using T = control::GuestGatewayEnrollment;
  static constexpr std::string_view name = "GuestGatewayEnrollment";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      with_default("enrollmentId", &T::enrollment_id), field("enrollmentToken", &T::enrollment_token),
      field("expiresAt", &T::expires_at), field("deployment", &T::deployment), optional("pairing", &T::pairing)};
};

template <>
struct RecordTraits<control::ServerStatus> {
  using T = control::ServerStatus;
  static constexpr std::string_view name = "ServerStatus";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{with_default("dashboardUrl", &T::dashboard_url)};
};

}  // namespace wexo::json
