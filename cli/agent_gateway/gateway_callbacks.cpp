/*
 * Builds the two observers that connect the relay client to the gateway's shared state. The guest
 * one fills the session view; the authorization one replaces the stored token and control client
 * and, when there is an event queue, starts a runtime sync that reads the same session view. The
 * task slot holds that sync between calls, so a new authorization can stop the one before it.
 */
#include "cli/agent_gateway/gateway_callbacks.hpp"

#include "cli/agent_gateway/runtime_sync.hpp"
#include "cli/agent_gateway/session_lines.hpp"

namespace wexo::cli {

std::shared_ptr<const gateway::GuestAppObserver> guest_app_observer(const GatewaySharedState& shared,
                                                                    std::string server_address,
                                                                    std::optional<Bytes> server_certificate,
                                                                    std::optional<MonitorEventQueue::Sender> events) {
  return std::make_shared<const gateway::GuestAppObserver>(
      [view = shared.session_view, server_address = std::move(server_address),
       certificate = std::move(server_certificate),
       events = std::move(events)](const gateway::GuestProjectSummary& guest_app) {
        show_guest_app(*view, server_address, certificate, guest_app);
        if (events) {
          (void)events->push(MonitorEvent::ProjectContext{guest_app.app_slug, guest_app.deployment});
        } else {
          print_dashboard_link(server_address, guest_app);
        }
      });
}

// `clock` is captured by reference and is handed to the sync task too, so it must outlive both the
// observer and that task.
std::shared_ptr<const gateway::AuthorizationObserver> authorization_observer(
    asio::any_io_executor executor, const GatewaySharedState& shared, std::string server_address,
    std::shared_ptr<TaskSlot> task_slot, std::optional<MonitorEventQueue::Sender> events, async::Clock& clock) {
  return std::make_shared<const gateway::AuthorizationObserver>(
      [executor = std::move(executor), shared, server_address = std::move(server_address),
       task_slot = std::move(task_slot), events = std::move(events),
       &clock](const gateway::GatewayAuthorization& authorization) {
        // Comes first so that a sync started for the previous authorization is told to stop before
        // the token and client are replaced.
        abort_running_task(*task_slot);
        if (events) (void)events->push(MonitorEvent::Connection{std::nullopt, MonitorLinkState::Connected});
        set_gateway_device_token(*shared.device_token, authorization.device_token);
        auto set =
            shared.control_client->set(executor, server_address, authorization.gateway_id, authorization.device_token);
        if (!set) {
          // Emptying the slot keeps a client built for an earlier authorization from staying in
          // use; the new Device Token remains in its own slot.
          shared.control_client->clear();
          return;
        }
        if (!events) return;
        auto client =
            control::ControlClient::create(executor, server_address, authorization.device_token, std::nullopt);
        // Without this second client there is just no sync; the client already set in the shared
        // slot stays.
        if (!client) return;
        replace_running_task(*task_slot,
                             gateway::TaskHandle::spawn(executor, run_runtime_sync(RuntimeSyncSource::of(*client),
                                                                                   authorization.gateway_id, events,
                                                                                   shared.session_view, clock)));
      });
}

}  // namespace wexo::cli
