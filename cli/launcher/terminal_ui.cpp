#include "cli/launcher/terminal_ui.hpp"

#include <utility>

#include "cli/agent_gateway/device_enrollment.hpp"
#include "cli/tui/run_loop.hpp"

namespace wexo::cli {
namespace {

// The gateway's pairing request answers on a channel; the terminal UI waits on a one-shot reply.
asio::awaitable<void> pair_device(GatewaySharedState shared, tui::DevicePairingSender reply) {
  DevicePairingReplies replies(1);
  auto asking = request_device_pairing(std::move(shared), replies);
  co_await std::move(asking);
  replies.close();
  // None when the request ended without an answer: the UI then says the worker stopped.
  if (std::optional<DevicePairingReply> answer = replies.try_receive()) reply.send(std::move(*answer));
}

asio::awaitable<Result<void, std::string>> show(tui::DashboardUrl console_address, MonitorEventQueue::Receiver events,
                                                std::optional<GatewaySharedState> gateway, ConsoleLinkSigner sign_in) {
  std::optional<OptimizationHandle> optimization;
  if (gateway) optimization = gateway->optimization();
  tui::TuiServices services;
  services.workers.request_device_pairing = pair_device;
  services.links.sign_in = std::move(sign_in.sign);
  services.links.sign_in_unused = std::move(sign_in.unused);
  auto ui = tui::run(std::move(console_address), std::move(events), std::move(optimization), std::move(gateway),
                     std::move(services));
  co_return co_await std::move(ui);
}

}  // namespace

TerminalUi program_terminal_ui() { return show; }

}  // namespace wexo::cli
