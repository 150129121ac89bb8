#pragma once
// The JSON forms of the App routes: the request records of Apps, runtime deployments, runtime
// distributions, the local App opening, the guest claim and the App ownership administration, and
// the writers of their response objects. Request records are read with json::decode_json_body;
// the objects written here are Json values (keys in ascending byte order).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/uuid_codec.hpp"
#include "common/json/value.hpp"
#include "common/uuid.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/project_rows.hpp"

namespace wexo::server::api {

// POST /v1/apps. Unknown keys refused.
struct CreateProject {
  std::optional<std::string> slug;
  std::string name;
  std::optional<std::string> description;
};

// PATCH /v1/apps/{id}. Every key optional; unknown keys are skipped.
struct UpdateProject {
  std::optional<std::string> slug;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> gateway_id;
  std::optional<bool> enabled;
  std::optional<std::vector<Uuid>> binding_ids;
};

// POST /v1/local/apps/open.
struct OpenLocalApp {
  std::optional<std::string> app_id;
  std::string name;
};

// PATCH /v1/admin/app-ownership/{project_id}.
struct AssignProjectOwner {
  std::string owner_user_id;
};

// POST /v1/guest/claim.
struct ClaimGuestProject {
  std::string claim_token;
};

// POST /v1/apps/{slug}/deployments.
struct CreateRuntimeDeployment {
  std::string name;
  std::optional<bool> config_sync_enabled;
  std::optional<std::string> trace_mode;
  std::optional<bool> remote_invocation_enabled;
};

// PATCH /v1/apps/{slug}/deployments/{deployment}.
struct UpdateRuntimeDeployment {
  std::optional<bool> config_sync_enabled;
  std::optional<std::string> trace_mode;
  std::optional<bool> remote_invocation_enabled;
};

// POST /v1/apps/{slug}/runtime-distributions.
struct CreateRuntimeDistribution {
  std::string name;
  std::optional<std::string> deployment;
  std::optional<std::int64_t> max_gateways;
};

// The App object: appId, bindingIds, createdAt, description, enabled, gatewayId, id, name, slug,
// updatedAt (the owner is not written).
Json project_json(const db::ProjectRecord& project);
// The ownership entry: name, ownerUserId, projectId, slug.
Json project_ownership_json(const db::ProjectRow& project);
// The deployment object with its gateway ids (oldest assignment first) and apply states (in the
// given order).
OrderedJson project_deployment_json(const db::RuntimeDeploymentRow& deployment,
                                    const std::vector<std::string>& gateway_ids,
                                    const std::vector<db::DeploymentApplyStateRow>& apply_states);
Json deployment_apply_state_json(const db::DeploymentApplyStateRow& state);
Json runtime_distribution_json(const db::RuntimeDistributionRow& distribution);

// The nine capability flags of the status response.
struct ServerCapabilities {
  bool apps = true;
  bool profiles = true;
  bool endpoints = true;
  bool bindings = true;
  bool api_keys = true;
  bool agent_gateways = true;
  bool provider_connections = true;
  bool traces = true;
  bool runtime_extensions = true;
};
// Appends the `capabilities` object to a response being written, keys in their fixed order
// (apps, profiles, endpoints, bindings, apiKeys, agentGateways, providerConnections, traces,
// runtimeExtensions).
void server_capabilities_json(std::string& out, const ServerCapabilities& capabilities);

}  // namespace wexo::server::api

namespace wexo::json {

template <>
struct RecordTraits<server::api::ServerCapabilities> {
  using T = server::api::ServerCapabilities;
  static constexpr std::string_view name = "ServerCapabilities";
  static constexpr auto fields = std::tuple{field("apps", &T::apps),
                                            field("profiles", &T::profiles),
                                            field("endpoints", &T::endpoints),
                                            field("bindings", &T::bindings),
                                            field("apiKeys", &T::api_keys),
                                            field("agentGateways", &T::agent_gateways),
                                            field("providerConnections", &T::provider_connections),
                                            field("traces", &T::traces),
                                            field("runtimeExtensions", &T::runtime_extensions)};
};

template <>
struct RecordTraits<server::api::CreateProject> {
  using R = server::api::CreateProject;
  static constexpr std::string_view name = "CreateProject";
  static constexpr auto fields =
      std::tuple{optional("slug", &R::slug), field("name", &R::name), optional("description", &R::description)};
};

template <>
struct RecordTraits<server::api::UpdateProject> {
  using R = server::api::UpdateProject;
  static constexpr std::string_view name = "UpdateProject";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{optional("slug", &R::slug),
                                            optional("name", &R::name),
                                            optional("description", &R::description),
                                            optional("gatewayId", &R::gateway_id),
                                            optional("enabled", &R::enabled),
                                            optional("bindingIds", &R::binding_ids)};
};

template <>
struct RecordTraits<server::api::OpenLocalApp> {
  using R = server::api::OpenLocalApp;
  static constexpr std::string_view name = "OpenLocalApp";
  static constexpr auto fields = std::tuple{optional("appId", &R::app_id), field("name", &R::name)};
};

template <>
struct RecordTraits<server::api::AssignProjectOwner> {
  using R = server::api::AssignProjectOwner;
  static constexpr std::string_view name = "AssignProjectOwner";
  static constexpr auto fields = std::tuple{field("ownerUserId", &R::owner_user_id)};
};

template <>
struct RecordTraits<server::api::ClaimGuestProject> {
  using R = server::api::ClaimGuestProject;
  static constexpr std::string_view name = "ClaimGuestProject";
  static constexpr auto fields = std::tuple{field("claimToken", &R::claim_token)};
};

template <>
struct RecordTraits<server::api::CreateRuntimeDeployment> {
  using R = server::api::CreateRuntimeDeployment;
  static constexpr std::string_view name = "CreateRuntimeDeployment";
  static constexpr auto fields = std::tuple{
      field("name", &R::name), optional("configSyncEnabled", &R::config_sync_enabled),
      optional("traceMode", &R::trace_mode), optional("remoteInvocationEnabled", &R::remote_invocation_enabled)};
};

template <>
struct RecordTraits<server::api::UpdateRuntimeDeployment> {
  using R = server::api::UpdateRuntimeDeployment;
  static constexpr std::string_view name = "UpdateRuntimeDeployment";
  static constexpr auto fields =
      std::tuple{optional("configSyncEnabled", &R::config_sync_enabled), optional("traceMode", &R::trace_mode),
                 optional("remoteInvocationEnabled", &R::remote_invocation_enabled)};
};

template <>
struct RecordTraits<server::api::CreateRuntimeDistribution> {
  using R = server::api::CreateRuntimeDistribution;
  static constexpr std::string_view name = "CreateRuntimeDistribution";
  static constexpr auto fields = std::tuple{field("name", &R::name), optional("deployment", &R::deployment),
                                            optional("maxGateways", &R::max_gateways)};
};

}  // namespace wexo::json
