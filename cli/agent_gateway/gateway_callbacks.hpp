#pragma once
// The two callbacks the Agent Gateway command lends its relay client for one cycle: one for the
// guest App the Server created for this gateway, one for each authorization of the gateway.
//
//   links.guest_app_observer = guest_app_observer(shared, server_address, certificate, events);
//   links.authorization_observer = authorization_observer(executor, shared, server_address, task_slot, events);
//
// Both are called from the relay client's tasks, never block, and never fail. With a gateway
// event queue (screen mode) they report on it; without one (console mode) on standard output.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "cli/agent_gateway/shared_state.hpp"
#include "cli/agent_gateway/task_slot.hpp"
#include "cli/monitor/monitor_event_queue.hpp"
#include "common/async/clock.hpp"
#include "common/bytes.hpp"
#include "gateway/relay/relay_session.hpp"

namespace wexo::cli {

// show_guest_app in the session view, then, in screen mode, ProjectContext with the App's slug and
// deployment; in console mode the Dashboard block (print_dashboard_link) on standard output.
std::shared_ptr<const gateway::GuestAppObserver> guest_app_observer(const GatewaySharedState& shared,
                                                                    std::string server_address,
                                                                    std::optional<Bytes> server_certificate,
                                                                    std::optional<MonitorEventQueue::Sender> events);

// Aborts the task in `task_slot`; in screen mode pushes Connection (connected); puts the Device
// Token in the device token slot, then fills the control client slot with a client of the Server
// address for the gateway id and Device Token (on `executor`); when that client cannot be built
// the slot is emptied instead and nothing else happens. In screen mode a runtime sync task on a
// control client of its own then follows the gateway's App, kept in `task_slot`.
std::shared_ptr<const gateway::AuthorizationObserver> authorization_observer(
    asio::any_io_executor executor, const GatewaySharedState& shared, std::string server_address,
    std::shared_ptr<TaskSlot> task_slot, std::optional<MonitorEventQueue::Sender> events, async::Clock& clock);

}  // namespace wexo::cli
