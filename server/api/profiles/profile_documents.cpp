#include "server/api/profiles/profile_documents.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

#include "server/api/models/profile_views.hpp"

namespace wexo::server::api {

asio::awaitable<Result<Json, ApiError>> profile_version_view(const db::Database& database,
                                                             db::ProfileVersionRow version) {
  WEXO_CO_TRY(const std::vector<db::ProfileCapabilityRow> capabilities,
              co_await database.list_version_capabilities(version.id));
  co_return profile_version_detail_json(version, capabilities);
}

asio::awaitable<Result<Json, ApiError>> profile_detail_document(const db::Database& database,
                                                                db::AgentProfileRow profile) {
  // Versions first: a version read here has all its capabilities committed with it, so the second
  // read finds them; a version added in between has capabilities the walk below does not place.
  WEXO_CO_TRY(std::vector<db::ProfileVersionRow> versions, co_await database.list_profile_versions(profile.id));
  std::vector<db::ProfileCapabilityRow> capabilities;
  if (!versions.empty()) {
    WEXO_CO_TRY(capabilities, co_await database.list_profile_capabilities(profile.id));
  }
  WEXO_CO_TRY(const std::vector<db::ProfileRolloutRow> rollout, co_await database.list_profile_rollouts(profile.id));

  Json views = Json::array();
  std::unordered_map<Uuid, std::size_t> index;
  index.reserve(versions.size());
  for (db::ProfileVersionRow& version : versions) {
    Json view = Json::object();
    view["capabilities"] = Json::array();
    index.emplace(version.id, views.size());
    view["version"] = profile_version_json_owned(std::move(version));
    views.push_back(std::move(view));
  }
  for (db::ProfileCapabilityRow& capability : capabilities) {
    const auto found = index.find(capability.profile_version_id);
    if (found == index.end()) continue;
    views[found->second]["capabilities"].push_back(profile_capability_json_owned(std::move(capability)));
  }

  Json document = Json::object();
  document["profile"] = agent_profile_json(profile);
  document["rollout"] = json_array_of(rollout, profile_rollout_json);
  document["versions"] = std::move(views);
  co_return document;
}

}  // namespace wexo::server::api
