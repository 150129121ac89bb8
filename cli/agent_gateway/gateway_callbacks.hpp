#pragma once
// The two callbacks the Agent Gateway command lends its relay client for one cycle: one for the
// guest App the Server created for this gateway, one for each authorization of the gateway.
//
//   links.guest_app_observer = console_guest_app_observer(shared, server_address, certificate);
//   links.authorization_observer = authorization_observer(executor, shared, server_address, task_slot);
//
// Both are called from the relay client's tasks, never block, and never fail.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "cli/agent_gateway/shared_state.hpp"
#include "cli/agent_gateway/task_slot.hpp"
#include "common/bytes.hpp"
#include "gateway/relay/relay_session.hpp"

namespace wexo::cli {

// Console mode's guest App callback: show_guest_app in the session view, then the Dashboard block
// (print_dashboard_link) on standard output.
std::shared_ptr<const gateway::GuestAppObserver> console_guest_app_observer(const GatewaySharedState& shared,
                                                                           std::string server_address,
                                                                           std::optional<Bytes> server_certificate);

// Console mode's authorization callback: aborts the task in `task_slot`, puts the Device Token in
// the device token slot, then fills the control client slot with a client of the Server address for
// the gateway id and Device Token (on `executor`); when that client cannot be built the slot is
// emptied instead.
std::shared_ptr<const gateway::AuthorizationObserver> authorization_observer(asio::any_io_executor executor,
                                                                            const GatewaySharedState& shared,
                                                                            std::string server_address,
                                                                            std::shared_ptr<TaskSlot> task_slot);

}  // namespace wexo::cli
