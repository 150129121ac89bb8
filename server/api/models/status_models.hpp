#pragma once
// The bodies of GET /health and GET /v1/status, and the acknowledgement of a trace-observation
// upload. Written in their declared member order.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "common/json/codec.hpp"
#include "gateway/control/upload_records.hpp"
#include "server/api/models/project_models.hpp"
#include "server/settings/server_config.hpp"

namespace wexo::server::api {

inline constexpr std::string_view kServiceName = "wexo-server";

struct ServerHealth {
  std::string service{kServiceName};
  std::string status = "ok";
  std::string version;
};

struct ServerStatus {
  std::string service{kServiceName};
  std::string status = "ok";
  std::string version;
  DeploymentMode mode = DeploymentMode::local;
  ServerCapabilities capabilities;
  std::uint64_t agent_gateways = 0;          // sessions connected now, one per gateway id
  std::optional<std::string> dashboard_url;  // left out when the setting is absent
};

// {"acceptedRequestId": "<UUID>"}: the gateway compares it with the request id it sent.
using UploadedRuntimeTraceObservations = control::UploadedRuntimeTraceObservations;

ServerHealth server_health_body(const ServerConfig& config);
ServerStatus server_status_body(const ServerConfig& config, std::uint64_t connected_gateways);

}  // namespace wexo::server::api

namespace wexo::json {

template <>
struct EnumTraits<server::DeploymentMode> {
  static constexpr std::array words = {word("local", server::DeploymentMode::local),
                                       word("self-hosted", server::DeploymentMode::self_hosted)};
};

template <>
struct RecordTraits<server::api::ServerHealth> {
  using T = server::api::ServerHealth;
  static constexpr std::string_view name = "ServerHealth";
  static constexpr auto fields =
      std::tuple{field("service", &T::service), field("status", &T::status), field("version", &T::version)};
};

template <>
struct RecordTraits<server::api::ServerStatus> {
  using T = server::api::ServerStatus;
  static constexpr std::string_view name = "ServerStatus";
  static constexpr auto fields = std::tuple{field("service", &T::service),
                                            field("status", &T::status),
                                            field("version", &T::version),
                                            field("mode", &T::mode),
                                            field("capabilities", &T::capabilities),
                                            field("agentGateways", &T::agent_gateways),
                                            optional("dashboardUrl", &T::dashboard_url)};
};

}  // namespace wexo::json
