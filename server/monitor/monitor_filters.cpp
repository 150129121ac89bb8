/*
 * Narrows monitor events, snapshots and agent lists to what one connection may see. With a scope,
 * the apps a gateway serves are intersected with the scope's project ids, and the watches of the
 * apps that remain decide which agents are kept. The snapshot filter runs the agent filter once
 * per gateway, and the event filter picks its check by the event's type. Nothing is cached between
 * calls, so each call works from the rows it reads itself.
 */
#include "server/monitor/monitor_filters.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "server/db/project_rows.hpp"
#include "server/monitor/monitor_watch_set.hpp"

namespace wexo::server {

namespace {

// The ids of the scope's Apps that the gateway serves, oldest first; none when the read fails.
asio::awaitable<std::optional<std::vector<Uuid>>> scope_apps_of_gateway(const MonitorScope& scope,
                                                                        const db::Database& database,
                                                                        std::string gateway_id) {
  auto reading = database.projects_for_gateway(std::move(gateway_id));
  auto served = co_await std::move(reading);
  if (!served) co_return std::nullopt;
  std::vector<Uuid> kept;
  for (const auto& project : *served) {
    // A gateway serving A, B and C against a scope of B and D keeps only B.
    if (scope.project_ids.contains(project.id)) kept.push_back(project.id);
  }
  co_return kept;
}

}  // namespace

asio::awaitable<bool> gateway_in_scope(const MonitorScope* scope, const db::Database& database,
                                       std::string gateway_id) {
  if (!scope) co_return true;
  // An empty scope can match no app, so the answer is known without a database read.
  if (scope->project_ids.empty()) co_return false;
  auto reading = scope_apps_of_gateway(*scope, database, std::move(gateway_id));
  const auto apps = co_await std::move(reading);
  // A failed read (nullopt) and a read that matched nothing both answer false.
  co_return apps && !apps->empty();
}

asio::awaitable<std::optional<std::vector<protocol::AgentDescriptor>>> filter_gateway_agents(
    const MonitorScope* scope, const db::Database& database, std::string gateway_id,
    const std::vector<protocol::AgentDescriptor>& agents) {
  if (!scope) co_return agents;
  if (scope->project_ids.empty()) co_return std::nullopt;
  auto reading = scope_apps_of_gateway(*scope, database, std::move(gateway_id));
  const auto apps = co_await std::move(reading);
  // Nothing, rather than an empty list, makes the callers drop the gateway. An empty list means
  // the gateway is visible but none of its agents are.
  if (!apps || apps->empty()) co_return std::nullopt;
  // One watch collects what all the apps look at, so an agent that two apps watch is still listed
  // once.
  MonitorWatch watch;
  for (const Uuid& app : *apps) {
    auto adding = add_project_watch(database, app, watch);
    const auto added = co_await std::move(adding);
    // One app that cannot be read hides the whole gateway; a partial agent list is not returned.
    if (!added) co_return std::nullopt;
  }
  std::vector<protocol::AgentDescriptor> shown;
  for (const auto& agent : agents) {
    if (watch.shows(agent)) shown.push_back(agent);
  }
  co_return shown;
}

asio::awaitable<std::optional<MonitorEventRef>> filter_monitor_event(const MonitorScope* scope,
                                                                     const db::Database& database,
                                                                     MonitorEventRef event) {
  if (!scope) co_return event;
  if (const auto* snapshot = std::get_if<control::MonitorSnapshot>(event.get())) {
    // The event is const and shared with other receivers, so the filter gets its own copy of the
    // snapshot to take apart.
    auto filtering = filter_monitor_snapshot(scope, database, *snapshot);
    auto filtered = co_await std::move(filtering);
    co_return std::make_shared<const control::ServerMonitorEvent>(std::move(filtered));
  }
  if (const auto* connected = std::get_if<control::MonitorGatewayConnected>(event.get())) {
    auto filtering = filter_gateway_agents(scope, database, connected->gateway_id, connected->agents);
    auto shown = co_await std::move(filtering);
    if (!shown) co_return std::nullopt;
    // A kept list as long as the original is the original: share the event.
    if (shown->size() == connected->agents.size()) co_return event;
    // The shared event cannot be changed, so a shorter list needs a new one: with 3 of 5 agents
    // visible a new event carries the 3, with 5 of 5 the original pointer has already been
    // returned.
    co_return std::make_shared<const control::ServerMonitorEvent>(
        control::MonitorGatewayConnected{connected->gateway_id, std::move(*shown)});
  }
  if (const auto* telemetry = std::get_if<control::MonitorRuntimeTelemetry>(event.get())) {
    // The batch's project_id is looked up among the slugs, not among the Uuids of project_ids.
    if (scope->project_slugs.contains(telemetry->batch.project_id)) co_return event;
    co_return std::nullopt;
  }
  std::string gateway_id;
  if (const auto* disconnected = std::get_if<control::MonitorGatewayDisconnected>(event.get())) {
    gateway_id = disconnected->gateway_id;
  } else {
    // Whatever reaches this branch must be an enrolled event, as std::get throws for another
    // alternative. A new event type needs its own branch above.
    gateway_id = std::get<control::MonitorGatewayEnrolled>(*event).gateway_id;
  }
  auto checking = gateway_in_scope(scope, database, std::move(gateway_id));
  const bool in_scope = co_await std::move(checking);
  if (in_scope) co_return event;
  co_return std::nullopt;
}

asio::awaitable<control::MonitorSnapshot> filter_monitor_snapshot(const MonitorScope* scope,
                                                                  const db::Database& database,
                                                                  control::MonitorSnapshot snapshot) {
  if (!scope) co_return snapshot;
  control::MonitorSnapshot visible;
  for (auto& gateway : snapshot.gateways) {
    auto filtering = filter_gateway_agents(scope, database, gateway.gateway_id, gateway.agents);
    auto shown = co_await std::move(filtering);
    if (!shown) continue;
    // The id was copied into the filter call and the filter has finished, so the gateway's id can
    // be moved out here.
    visible.gateways.push_back(control::GatewayMonitorSnapshot{std::move(gateway.gateway_id), std::move(*shown)});
  }
  co_return visible;
}

}  // namespace wexo::server
