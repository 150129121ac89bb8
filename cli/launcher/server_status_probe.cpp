/*
 * Asks a Server over HTTP which Dashboard address it reports, and falls back to the configured
 * address when the answer is unusable. The background variant wraps the same probe in a task and
 * passes the result through a one-shot channel, so the terminal UI can start with a pending
 * address and receive the real one later.
 */
#include "cli/launcher/server_status_probe.hpp"

#include <boost/asio/this_coro.hpp>

#include "common/json/reader.hpp"
#include "gateway/control/control_tls.hpp"
#include "gateway/control/control_url.hpp"

namespace wexo::cli {
namespace {

// The Dashboard address in a status body, when there is a valid one.
std::optional<std::string> reported_dashboard_url(std::string_view body) {
  auto document = json::read_json(body);
  if (!document || !document->is_object()) return std::nullopt;
  const auto member = document->find("dashboardUrl");
  // The end check has to come first, since the iterator may only be dereferenced when the member
  // exists.
  if (member == document->end() || !member->is_string()) return std::nullopt;
  auto valid = control::validate_dashboard_url(member->get_ref<const std::string&>());
  if (!valid) return std::nullopt;
  return std::move(valid).value();
}

// Takes the configuration by value because it runs as its own task and may outlive the caller's
// copy.
asio::awaitable<void> send_server_status(LoadedConfig loaded, tui::DashboardUrlSender reply) {
  auto probing = probe_server_status(loaded);
  reply.send(co_await std::move(probing));
}

}  // namespace

asio::awaitable<std::optional<std::string>> probe_server_status(const LoadedConfig& loaded) {
  if (!loaded.config.server) co_return std::nullopt;
  const std::string fallback = loaded.config.server->address;
  auto url = control::join_server_url(fallback, "v1/status");
  if (!url) co_return fallback;
  auto client = control::build_runtime_control_tls_client(co_await asio::this_coro::executor, std::nullopt);
  if (!client) co_return fallback;
  auto sending = client->send(net::HttpClientRequest{.url = url->serialize()});
  auto response = co_await std::move(sending);
  // Redirects count as failures here: a 302 yields the fallback, just as a 500 does.
  if (!response || response->status < 200 || response->status > 299) co_return fallback;
  if (auto dashboard = reported_dashboard_url(response->body)) co_return std::move(*dashboard);
  co_return fallback;
}

tui::DashboardUrl probe_server_status_in_background(const asio::any_io_executor& executor, const LoadedConfig& loaded,
                                                    std::optional<gateway::TaskHandle>& probe) {
  // No task is started on this path and `probe` is left as it was.
  if (!loaded.config.server) return std::optional<std::string>();
  auto [reply, answer] = async::OneShot<std::optional<std::string>>::make();
  // The handle goes to the caller, who thereby controls the task, while `answer` travels
  // separately to the UI.
  probe = gateway::TaskHandle::spawn(executor, send_server_status(loaded, std::move(reply)));
  return tui::PendingDashboardUrl{"waiting for " + loaded.config.server->address, std::move(answer)};
}

}  // namespace wexo::cli
