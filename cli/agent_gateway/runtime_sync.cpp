#include "cli/agent_gateway/runtime_sync.hpp"

#include "cli/agent_gateway/gateway_activity.hpp"
#include "common/async/race.hpp"

namespace wexo::cli {
namespace {

// The request's answer, or none when `limit` passed first.
template <class T>
asio::awaitable<std::optional<Result<T, std::string>>> within(
    const std::function<asio::awaitable<Result<T, std::string>>()>& request, async::Clock& clock,
    async::Clock::duration limit) {
  std::optional<Result<T, std::string>> out;
  auto asking = [&]() -> asio::awaitable<void> {
    auto answer = request();
    out.emplace(co_await std::move(answer));
  };
  auto timing = [&]() -> asio::awaitable<void> {
    auto sleeping = clock.sleep_for(limit);
    co_await std::move(sleeping);
  };
  auto racing = async::race(asking(), timing());
  co_await std::move(racing);
  co_return out;
}

void push(const std::optional<MonitorEventQueue::Sender>& events, MonitorEvent event) {
  if (events) (void)events->push(std::move(event));
}

}  // namespace

RuntimeSyncSource RuntimeSyncSource::of(control::ControlClient client) {
  auto shared = std::make_shared<const control::ControlClient>(std::move(client));
  return RuntimeSyncSource{[shared] { return shared->fetch_runtime_configuration(); },
                           [shared] { return shared->fetch_runtime_agents(); }};
}

asio::awaitable<RuntimeSyncStep> sync_app_runtime(const RuntimeSyncSource& source, const std::string& gateway_id,
                                                  const std::optional<MonitorEventQueue::Sender>& events,
                                                  SessionViewSlot& session_view, async::Clock& clock) {
  auto asking = within(source.configuration, clock, kRuntimeSyncRequestLimit);
  auto configuration = co_await std::move(asking);
  if (!configuration || !*configuration) co_return RuntimeSyncStep::keep_going;
  if ((*configuration)->gateway_id != gateway_id) co_return RuntimeSyncStep::stop;

  const control::RuntimeDeploymentConfiguration* primary = nullptr;
  for (const control::RuntimeDeploymentConfiguration& deployment : (*configuration)->deployments) {
    if (!deployment.is_primary) continue;
    if (primary != nullptr) co_return RuntimeSyncStep::keep_going;  // more than one
    primary = &deployment;
  }
  if (primary == nullptr) co_return RuntimeSyncStep::keep_going;
  const Uuid deployment_id = primary->deployment_id;
  mark_guest_app_claimed(session_view, primary->project_id, primary->project_claimed);
  push(events, MonitorEvent::ProjectContext{primary->project_slug, primary->deployment});

  auto listing = within(source.agents, clock, kRuntimeSyncRequestLimit);
  auto agents = co_await std::move(listing);
  if (!agents || !*agents) co_return RuntimeSyncStep::keep_going;
  if ((*agents)->gateway_id != gateway_id) co_return RuntimeSyncStep::stop;
  std::vector<RouteInventoryEntry> entries;
  for (const control::RuntimeDeploymentAgents& entry : (*agents)->deployments) {
    if (entry.deployment_id == deployment_id) {
      entries = monitor_agents_from_runtime_agents(entry);
      break;
    }
  }
  push(events, MonitorEvent::RouteInventory{std::move(entries)});
  co_return RuntimeSyncStep::keep_going;
}

asio::awaitable<void> run_runtime_sync(RuntimeSyncSource source, std::string gateway_id,
                                       std::optional<MonitorEventQueue::Sender> events,
                                       std::shared_ptr<SessionViewSlot> session_view, async::Clock& clock) {
  for (;;) {
    auto syncing = sync_app_runtime(source, gateway_id, events, *session_view, clock);
    if (co_await std::move(syncing) == RuntimeSyncStep::stop) co_return;
    auto pausing = clock.sleep_for(kRuntimeSyncPeriod);
    co_await std::move(pausing);
  }
}

}  // namespace wexo::cli
