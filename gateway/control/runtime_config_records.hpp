#pragma once
// The Agent Gateway's view of its deployments, as the Server's control API sends it:
//   GET /v1/agent-gateway/runtime-config  -> GatewayRuntimeConfiguration (lenient: unknown members
//                                            skipped, also in each deployment and its policies)
//   GET /v1/agent-gateway/runtime-agents  -> GatewayRuntimeAgents (strict: unknown members refused,
//                                            also in each deployment and agent)
// Read only; every record also reads from the array form, its values in declared order.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/error.hpp"
#include "common/json/uuid_codec.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "runtime/manifest/release.hpp"

namespace wexo::control {

// A deployment's switches. `traceMode` is carried as sent ("off", "summary", "full" today).
struct RuntimeDeploymentPolicies {
  bool config_sync = false;        // `configSync`
  std::string trace_mode;          // `traceMode`
  bool remote_invocation = false;  // `remoteInvocation`
  bool operator==(const RuntimeDeploymentPolicies&) const = default;
};

// One deployment of the runtime configuration. `projectClaimed` defaults to false and `bindingIds`
// to an empty list (null refused); `release` absent or null is none, but the array form must hold it.
struct RuntimeDeploymentConfiguration {
  Uuid deployment_id;             // `deploymentId`
  std::string deployment;         // name
  Uuid project_id;                // `projectId`: row id of the owning App
  std::string app_id;             // `appId`
  std::string project_slug;       // `projectSlug`
  std::string project_name;       // `projectName`
  bool project_claimed = false;   // `projectClaimed`
  bool is_primary = false;        // `isPrimary`
  std::vector<Uuid> binding_ids;  // `bindingIds`
  RuntimeDeploymentPolicies policies;
  std::optional<runtime::RuntimeRelease> release;  // not validated here
  bool operator==(const RuntimeDeploymentConfiguration&) const = default;
};

// An agent exposed in a deployment (strict).
struct RuntimeProjectAgent {
  Uuid id;
  std::string slug;
  std::string name;
  std::vector<std::string> capabilities;  // in the order given
  bool operator==(const RuntimeProjectAgent&) const = default;
};

// One deployment of the agents roster (strict).
struct RuntimeDeploymentAgents {
  Uuid deployment_id;        // `deploymentId`
  std::string deployment;    // name
  Uuid project_id;           // `projectId`
  std::string project_slug;  // `projectSlug`
  std::string project_name;  // `projectName`
  bool is_primary = false;   // `isPrimary`
  std::vector<RuntimeProjectAgent> agents;
  bool operator==(const RuntimeDeploymentAgents&) const = default;
};

// Reply of GET runtime-agents (strict).
struct GatewayRuntimeAgents {
  std::string gateway_id;  // `gatewayId`
  std::vector<RuntimeDeploymentAgents> deployments;
  bool operator==(const GatewayRuntimeAgents&) const = default;
};

// Reply of GET runtime-config (lenient).
struct GatewayRuntimeConfiguration {
  std::string gateway_id;  // `gatewayId`
  std::vector<RuntimeDeploymentConfiguration> deployments;
  bool operator==(const GatewayRuntimeConfiguration&) const = default;
};

// Whole reply bodies: one JSON value, only whitespace around it, at most 127 levels deep. Pure;
// callable from any thread. Errors carry the reader's message and position.
Result<GatewayRuntimeAgents, json::JsonError> parse_gateway_runtime_agents(std::string_view body);
Result<GatewayRuntimeConfiguration, json::JsonError> parse_gateway_runtime_configuration(std::string_view body);

}  // namespace wexo::control

namespace wexo::json {

template <>
struct RecordTraits<control::RuntimeDeploymentPolicies> {
  using T = control::RuntimeDeploymentPolicies;
  static constexpr std::string_view name = "RuntimeDeploymentPolicies";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("configSync", &T::config_sync), field("traceMode", &T::trace_mode),
                                            field("remoteInvocation", &T::remote_invocation)};
};

template <>
struct RecordTraits<control::RuntimeDeploymentConfiguration> {
  using T = control::RuntimeDeploymentConfiguration;
  static constexpr std::string_view name = "RuntimeDeploymentConfiguration";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("deploymentId", &T::deployment_id),
                                            field("deployment", &T::deployment),
                                            field("projectId", &T::project_id),
                                            field("appId", &T::app_id),
                                            field("projectSlug", &T::project_slug),
                                            field("projectName", &T::project_name),
                                            with_default("projectClaimed", &T::project_claimed),
                                            field("isPrimary", &T::is_primary),
                                            with_default("bindingIds", &T::binding_ids),
                                            field("policies", &T::policies),
                                            optional("release", &T::release)};
};

template <>
struct RecordTraits<control::RuntimeProjectAgent> {
  using T = control::RuntimeProjectAgent;
  static constexpr std::string_view name = "RuntimeProjectAgent";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{field("id", &T::id), field("slug", &T::slug), field("name", &T::name),
                                            field("capabilities", &T::capabilities)};
};

template <>
struct RecordTraits<control::RuntimeDeploymentAgents> {
  using T = control::RuntimeDeploymentAgents;
  static constexpr std::string_view name = "RuntimeDeploymentAgents";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{field("deploymentId", &T::deployment_id),
                                            field("deployment", &T::deployment),
                                            field("projectId", &T::project_id),
                                            field("projectSlug", &T::project_slug),
                                            field("projectName", &T::project_name),
                                            field("isPrimary", &T::is_primary),
                                            field("agents", &T::agents)};
};

template <>
struct RecordTraits<control::GatewayRuntimeAgents> {
  using T = control::GatewayRuntimeAgents;
  static constexpr std::string_view name = "GatewayRuntimeAgents";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{field("gatewayId", &T::gateway_id), field("deployments", &T::deployments)};
};

template <>
struct RecordTraits<control::GatewayRuntimeConfiguration> {
  using T = control::GatewayRuntimeConfiguration;
  static constexpr std::string_view name = "GatewayRuntimeConfiguration";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("gatewayId", &T::gateway_id), field("deployments", &T::deployments)};
};

}  // namespace wexo::json
