/*
 * Decides which agents a monitor may see, in two steps. add_project_watch is run for an App and
 * merges its resource pairs, or failing those its profile slugs, into a MonitorWatch; shows then
 * tests agents against that without touching the database. Rules only add up: an agent is visible
 * as soon as one pair or slug matches.
 */
#include "server/monitor/monitor_watch_set.hpp"

#include <algorithm>
#include <vector>

#include "server/db/profile_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server {

bool MonitorWatchSet::matches_agent(const protocol::AgentDescriptor& agent) const {
  const std::string* provider_key = nullptr;
  if (agent.metadata.is_object()) {
    const auto found = agent.metadata.find("providerKey");
    if (found != agent.metadata.end() && found->is_string()) provider_key = &found->get_ref<const std::string&>();
  }
  // With a provider key the whole pair must match: given the pair (a, x), agent x with key b is
  // hidden. Without a string key, the scan below accepts x under whichever provider.
  if (provider_key) return pairs.contains({*provider_key, agent.id});
  return std::any_of(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.second == agent.id; });
}

bool MonitorWatch::shows(const protocol::AgentDescriptor& agent) const {
  return profile_slugs.contains(agent.id) || set.matches_agent(agent);
}

sql::Awaitable<Result<void, ApiError>> add_project_watch(const db::Database& database, Uuid project_id,
                                                         MonitorWatch& watch) {
  // The resource of a capability of a live profile's active version. A "resourceId" read from the
  // source is cast to text, so a number reads the same in both dialects.
  static constexpr sql::Statement pairs = sql::Statement::both(
      "SELECT DISTINCT capability.provider_key, "
      "COALESCE(capability.resource_id, CAST(version.source ->> 'resourceId' AS TEXT)) AS resource_id "
      "FROM agent_profiles profile "
      "JOIN agent_profile_versions version ON version.id = profile.active_version_id "
      "JOIN agent_profile_capabilities capability ON capability.profile_version_id = version.id "
      "WHERE profile.project_id = $1 AND profile.archived_at IS NULL "
      "AND COALESCE(capability.resource_id, CAST(version.source ->> 'resourceId' AS TEXT)) IS NOT NULL");
  auto reading = db::fetch_all<std::pair<std::string, std::string>>(database.pool(), pairs, project_id);
  WEXO_CO_TRY(auto found, co_await std::move(reading));
  // The test looks at this App's own rows, not at the watch, which may already hold another App's
  // pairs. One pair is enough to leave the slugs out.
  if (!found.empty()) {
    for (auto& pair : found) watch.set.pairs.insert(std::move(pair));
    co_return Result<void, ApiError>{};
  }
  auto listing = database.list_profiles(project_id);
  WEXO_CO_TRY(auto profiles, co_await std::move(listing));
  for (auto& profile : profiles) watch.profile_slugs.insert(std::move(profile.slug));
  co_return Result<void, ApiError>{};
}

}  // namespace wexo::server
