#pragma once
// The runtime sync of the Agent Gateway in screen mode: once the Server authorized the gateway, it
// follows the App the Server assigns to it, every 5 s, keeping the session view's claimed flag
// current and showing the App's context and agents on the terminal UI.
//
//   replace_running_task(*slot, TaskHandle::spawn(executor,
//       run_runtime_sync(RuntimeSyncSource::of(client), gateway_id, events, shared.session_view, clock)));

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/agent_gateway/shared_state.hpp"
#include "cli/monitor/monitor_event_queue.hpp"
#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "gateway/control/control_client.hpp"

namespace wexo::cli {

inline constexpr std::chrono::seconds kRuntimeSyncPeriod{5};
inline constexpr std::chrono::seconds kRuntimeSyncRequestLimit{10};

// The two control requests of a sync step.
struct RuntimeSyncSource {
  std::function<asio::awaitable<Result<control::GatewayRuntimeConfiguration, std::string>>()> configuration;
  std::function<asio::awaitable<Result<control::GatewayRuntimeAgents, std::string>>()> agents;

  // Both through `client` (its copies share the HTTP client).
  static RuntimeSyncSource of(control::ControlClient client);
};

enum class RuntimeSyncStep { keep_going, stop };

// One step: the runtime configuration (a failure or 10 s without an answer: keep going, nothing
// reported); another gateway id: stop; unless exactly one deployment is primary: keep going with
// nothing done. Then mark_guest_app_claimed for its project, ProjectContext (project slug,
// deployment), the runtime agents (failure or 10 s: keep going; another gateway id: stop), and
// RouteInventory with the agents of the primary deployment (an empty list when it has no entry).
asio::awaitable<RuntimeSyncStep> sync_app_runtime(const RuntimeSyncSource& source, const std::string& gateway_id,
                                                  const std::optional<MonitorEventQueue::Sender>& events,
                                                  SessionViewSlot& session_view, async::Clock& clock);

// Steps at once, then 5 s after the end of each step, until a step says stop (or the task is aborted).
asio::awaitable<void> run_runtime_sync(RuntimeSyncSource source, std::string gateway_id,
                                       std::optional<MonitorEventQueue::Sender> events,
                                       std::shared_ptr<SessionViewSlot> session_view, async::Clock& clock);

}  // namespace wexo::cli
