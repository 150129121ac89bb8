/*
 * Writes the response objects of the App routes from database rows. Most functions fill a Json key
 * by key and leave the order to its sorted map; project_json places its members in sorted order
 * itself, and the deployment object is an OrderedJson that keeps the order of writing. The status
 * flags take another way, through the record codec straight into text.
 */
#include "server/api/models/project_models.hpp"

#include "common/json/writer.hpp"
#include "server/api/models/view_values.hpp"

namespace wexo::server::api {

Json project_json(const db::ProjectRecord& project) {
  // An object keeps its members in ascending key order: each is placed at the end of the map, in
  // that order, without a search (Apps are listed a thousand at a time).
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  // The hint saves the search only if the key sorts after all earlier ones. A key out of order
  // still lands in its right place, at the cost of a search, but a repeated key is ignored and the
  // first value stays.
  auto put = [&members](const char* key, Json value) { members.emplace_hint(members.end(), key, std::move(value)); };
  put("appId", project.app_id);
  put("bindingIds", uuid_array_json(project.binding_ids));
  put("createdAt", time_json(project.created_at));
  put("description", optional_json(project.description));
  put("enabled", project.enabled);
  put("gatewayId", project.gateway_id);
  put("id", uuid_json(project.id));
  put("name", project.name);
  put("slug", project.slug);
  put("updatedAt", time_json(project.updated_at));
  return out;
}

Json project_ownership_json(const db::ProjectRow& project) {
  Json out = Json::object();
  out["projectId"] = uuid_json(project.id);
  out["slug"] = project.slug;
  out["name"] = project.name;
  // An App without an owner still gets the key, with null as its value.
  out["ownerUserId"] = optional_json(project.owner_user_id);
  return out;
}

OrderedJson project_deployment_json(const db::RuntimeDeploymentRow& deployment,
                                    const std::vector<std::string>& gateway_ids,
                                    const std::vector<db::DeploymentApplyStateRow>& apply_states) {
  // Keys go out in the order assigned here, so moving a line changes the response text.
  OrderedJson out = OrderedJson::object();
  out["id"] = uuid_json(deployment.id);
  out["projectId"] = uuid_json(deployment.project_id);
  out["name"] = deployment.name;
  out["isPrimary"] = deployment.is_primary;
  out["configSyncEnabled"] = deployment.config_sync_enabled;
  out["traceMode"] = deployment.trace_mode;
  out["remoteInvocationEnabled"] = deployment.remote_invocation_enabled;
  out["activeReleaseVersion"] = optional_json(deployment.active_release_version);
  out["createdAt"] = time_json(deployment.created_at);
  out["updatedAt"] = time_json(deployment.updated_at);
  // Set before the loop, so a deployment without gateways shows [] and does not lack the key.
  out["gatewayIds"] = OrderedJson::array();
  for (const std::string& id : gateway_ids) out["gatewayIds"].push_back(id);
  out["applyStates"] = OrderedJson::array();
  // The state arrives as a sorted Json, so its keys run from appliedAt to releaseVersion even
  // inside the ordered object.
  for (const auto& state : apply_states) out["applyStates"].push_back(OrderedJson(deployment_apply_state_json(state)));
  return out;
}

Json deployment_apply_state_json(const db::DeploymentApplyStateRow& state) {
  Json out = Json::object();
  out["deploymentId"] = uuid_json(state.deployment_id);
  out["gatewayId"] = state.gateway_id;
  out["releaseVersion"] = json::json_integer(state.release_version);
  out["contentHash"] = state.content_hash;
  out["appliedAt"] = time_json(state.applied_at);
  return out;
}

Json runtime_distribution_json(const db::RuntimeDistributionRow& distribution) {
  Json out = Json::object();
  out["id"] = uuid_json(distribution.id);
  out["projectId"] = uuid_json(distribution.project_id);
  out["deploymentId"] = uuid_json(distribution.deployment_id);
  out["name"] = distribution.name;
  out["publicId"] = distribution.public_id;
  out["status"] = distribution.status;
  out["maxGateways"] = json::json_integer(distribution.max_gateways);
  out["createdAt"] = time_json(distribution.created_at);
  out["revokedAt"] = optional_json(distribution.revoked_at);
  return out;
}

// The key order comes from the fields tuple of the ServerCapabilities traits; text already in out
// is kept.
void server_capabilities_json(std::string& out, const ServerCapabilities& c) { out += json::encode_record(c); }

}  // namespace wexo::server::api
