#include "cli/launcher/monitor_client.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/async/blocking.hpp"
#include "common/async/clock.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"

namespace wexo::cli {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using server::monitor_client::connect_runtime_monitor;
using server::monitor_client::next_runtime_monitor_event;

constexpr std::string_view kWaitingForAuthorization = "Waiting for Guest project monitor authorization";
constexpr std::string_view kConnecting = "Connecting to Wexo Server";

// A refused push hands the event back; it is discarded.
void report(const MonitorEventQueue::Sender& queue, MonitorLinkState state, std::optional<std::string> detail) {
  (void)queue.push(MonitorEvent::Connection{std::move(detail), state});
}

// Error texts are redacted, except the fixed refusal of a bad credential: it holds no secret, and
// redaction would turn it into a provider failure because it names a credential.
void report_error(const MonitorEventQueue::Sender& queue, std::string_view error) {
  const bool fixed = error == server::monitor_client::INVALID_MONITOR_CREDENTIAL;
  report(queue, MonitorLinkState::Attention, fixed ? std::string(error) : telemetry::redact_provider_error(error));
}

// One connection's events, handed on until it ends; an error is reported.
asio::awaitable<void> follow(net::WebSocket& socket, ServerMonitorEvents& events,
                             const MonitorEventQueue::Sender& queue) {
  for (;;) {
    asio::awaitable<Result<std::optional<control::ServerMonitorEvent>, std::string>> reading =
        next_runtime_monitor_event(socket);
    auto next = co_await std::move(reading);
    if (!next) {
      report_error(queue, next.error());
      co_return;
    }
    if (!*next) co_return;
    // With no receiver left the event is dropped and reading goes on.
    if (events.receiver_count() > 0) events.send(std::move(**next));
  }
}

}  // namespace

asio::awaitable<void> run_monitor_client(std::string server_address, MonitorCredentialSource credential,
                                         MonitorEventQueue::Sender queue, MonitorForwarderStart start_forwarder,
                                         MonitorClientOptions options) {
  async::Clock& clock = options.clock != nullptr ? *options.clock : async::SystemClock::instance();
  ServerMonitorEvents events(MONITOR_CLIENT_EVENT_CAPACITY);
  auto forwarder_ended = std::make_shared<std::atomic<bool>>(false);
  {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // The forwarder may be a lambda coroutine whose frame reads the lambda's captures: the lambda
    // stays alive until that coroutine has ended, even when this task ends first.
    auto starter = std::make_shared<MonitorForwarderStart>(std::move(start_forwarder));
    asio::co_spawn(executor, (*starter)(events.subscribe(), queue),
                   [forwarder_ended, starter](std::exception_ptr) { forwarder_ended->store(true); });
  }

  for (;;) {
    // The stored session is read afresh each time: a Device Token saved meanwhile is used next.
    asio::awaitable<Result<std::optional<std::string>, std::string>> resolving =
        async::run_blocking([&credential] { return resolve_monitor_credential(credential); });
    auto token = co_await std::move(resolving);
    if (!token) {
      report_error(queue, token.error());
      co_await clock.sleep_for(2s);
      continue;
    }
    if (!*token) {
      report(queue, MonitorLinkState::Waiting, std::string(kWaitingForAuthorization));
      co_await clock.sleep_for(1s);
      continue;
    }

    report(queue, MonitorLinkState::Attention, std::string(kConnecting));
    {
      asio::awaitable<Result<net::WebSocket, std::string>> connecting =
          connect_runtime_monitor(server_address, **token, options.connect);
      auto socket = co_await std::move(connecting);
      token->reset();
      if (!socket) {
        report_error(queue, socket.error());
      } else {
        report(queue, MonitorLinkState::Connected, std::nullopt);
        co_await follow(*socket, events, queue);
      }
    }  // the connection is dropped here, without a close handshake of our own

    co_await clock.sleep_for(2s);
    if (forwarder_ended->load()) co_return;
  }
}

}  // namespace wexo::cli
