#include "cli/agent_gateway/gateway_callbacks.hpp"

#include "cli/agent_gateway/session_lines.hpp"

namespace wexo::cli {

std::shared_ptr<const gateway::GuestAppObserver> console_guest_app_observer(const GatewaySharedState& shared,
                                                                           std::string server_address,
                                                                           std::optional<Bytes> server_certificate) {
  return std::make_shared<const gateway::GuestAppObserver>(
      [view = shared.session_view, server_address = std::move(server_address),
       certificate = std::move(server_certificate)](const gateway::GuestProjectSummary& guest_app) {
        show_guest_app(*view, server_address, certificate, guest_app);
        print_dashboard_link(server_address, guest_app);
      });
}

std::shared_ptr<const gateway::AuthorizationObserver> authorization_observer(asio::any_io_executor executor,
                                                                            const GatewaySharedState& shared,
                                                                            std::string server_address,
                                                                            std::shared_ptr<TaskSlot> task_slot) {
  return std::make_shared<const gateway::AuthorizationObserver>(
      [executor = std::move(executor), shared, server_address = std::move(server_address),
       task_slot = std::move(task_slot)](const gateway::GatewayAuthorization& authorization) {
        abort_running_task(*task_slot);
        set_gateway_device_token(*shared.device_token, authorization.device_token);
        auto set = shared.control_client->set(executor, server_address, authorization.gateway_id,
                                              authorization.device_token);
        if (!set) shared.control_client->clear();
      });
}

}  // namespace wexo::cli
