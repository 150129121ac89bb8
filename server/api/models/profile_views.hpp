#pragma once
// JSON views of agent profiles, versions, capabilities, rollouts and agent-list summaries. Each
// returns a Json object (keys in ascending byte order on the wire); every key is always present, a
// value that is none as null; ids as UUID text, times as RFC 3339 UTC with 0, 3 or 6 fraction digits.

#include <string>
#include <vector>

#include "common/json/value.hpp"
#include "server/db/profile_rows.hpp"

namespace wexo::server::api {

Json agent_profile_json(const db::AgentProfileRow& row);
Json profile_version_json(const db::ProfileVersionRow& row);
Json profile_capability_json(const db::ProfileCapabilityRow& row);
// The same, taking the row's documents over instead of copying them.
Json profile_version_json_owned(db::ProfileVersionRow&& row);
Json profile_capability_json_owned(db::ProfileCapabilityRow&& row);
Json profile_rollout_json(const db::ProfileRolloutRow& row);
// The text write_json(profile_version_json(row)) gives, written without building the object, in two
// parts: the head `{"archivedAt":...` (the one member a stored version ever changes) and the tail,
// every other member and the closing brace. Head then tail is the whole text.
void append_profile_version_head(std::string& out, const db::ProfileVersionRow& row);
void append_profile_version_tail(std::string& out, const db::ProfileVersionRow& row);
// One entry of GET /{project_slug}/v1/agents.
Json agent_profile_summary_json(const db::ActiveProfileSummary& summary);

// A list of rows as a JSON array of their views, in list order.
template <typename Row, typename View>
Json json_array_of(const std::vector<Row>& rows, View view) {
  Json out = Json::array();
  for (const Row& row : rows) out.push_back(view(row));
  return out;
}

// {"capabilities": [profile_capability_json...], "version": profile_version_json}
Json profile_version_detail_json(const db::ProfileVersionRow& version,
                                 const std::vector<db::ProfileCapabilityRow>& capabilities);

}  // namespace wexo::server::api
