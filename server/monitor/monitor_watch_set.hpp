#pragma once
// Which of a gateway's agents an App's monitor may see: the agents its profiles point at.
//
// An App whose active profile versions name resources (a capability's `resource_id`, else the
// version source's "resourceId") watches the (provider key, resource id) pairs; an App without any
// watches the agents named like its unarchived profiles' slugs.

#include <set>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/protocol/handshake.hpp"
#include "server/db/database.hpp"

namespace wexo::server {

struct MonitorWatchSet {
  std::set<std::pair<std::string, std::string>> pairs;  // (provider key, resource id)

  // Some pair has the agent's id as its resource id and, when the agent's metadata has a string
  // "providerKey", that provider key. Exact comparisons; an empty set matches nothing.
  bool matches_agent(const protocol::AgentDescriptor& agent) const;
};

// What the Apps of one monitor scope watch on one gateway.
struct MonitorWatch {
  MonitorWatchSet set;
  std::set<std::string> profile_slugs;

  // matches_agent, or the agent's id is a watched profile slug.
  bool shows(const protocol::AgentDescriptor& agent) const;
};

// Adds what the App watches: its resource pairs, or its unarchived profiles' slugs when it has no
// pair. A failing read is its Database error (the caller hides the gateway).
sql::Awaitable<Result<void, ApiError>> add_project_watch(const db::Database& database, Uuid project_id,
                                                         MonitorWatch& watch);

}  // namespace wexo::server
