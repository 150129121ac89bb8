#pragma once
// Cutting the monitor events down to one connection's scope. Without a scope every event passes
// unchanged. With one, a gateway is seen when it serves an App of the scope (read from the database
// for every gateway event and snapshot; a failing read hides the gateway), and only the agents those
// Apps watch (monitor_watch_set.hpp). Runtime telemetry is matched against the scope's slugs in
// memory, without a database read.

#include <optional>
#include <string>
#include <vector>

#include "common/async/awaitable.hpp"
#include "gateway/control/monitor_events.hpp"
#include "server/db/database.hpp"
#include "server/monitor/monitor_hub.hpp"
#include "server/monitor/monitor_scope.hpp"

namespace wexo::server {

// True without a scope; else when the gateway serves an App of the scope (false when the read fails).
asio::awaitable<bool> gateway_in_scope(const MonitorScope* scope, const db::Database& database, std::string gateway_id);

// The agents the connection may see, in their order (possibly none); nothing when the gateway serves
// no App of the scope or a read fails. Without a scope, the list unchanged.
asio::awaitable<std::optional<std::vector<protocol::AgentDescriptor>>> filter_gateway_agents(
    const MonitorScope* scope, const db::Database& database, std::string gateway_id,
    const std::vector<protocol::AgentDescriptor>& agents);

// The event as the connection may see it, or nothing. An event that passes whole is handed back
// itself, not copied.
asio::awaitable<std::optional<MonitorEventRef>> filter_monitor_event(const MonitorScope* scope,
                                                                     const db::Database& database,
                                                                     MonitorEventRef event);

// The gateways the connection may see, in their order, each with its visible agents. Always a
// snapshot, empty when nothing is visible.
asio::awaitable<control::MonitorSnapshot> filter_monitor_snapshot(const MonitorScope* scope,
                                                                  const db::Database& database,
                                                                  control::MonitorSnapshot snapshot);

}  // namespace wexo::server
