/*
 * Polls a TCP port until it accepts a connection and builds two background actions on that loop: a
 * connected event for the screen queue, and opening the Console in a browser. Both go through
 * wait_for_server_ready and so share its attempt limit and pauses. They differ in how they give
 * up: the reporter pushes nothing, while the opener returns an error text that open_console_task
 * prints.
 */
#include "cli/launcher/readiness.hpp"

#include <utility>

#include "cli/launcher/console.hpp"
#include "common/async/blocking.hpp"
#include "common/async/clock.hpp"
#include "common/net/tcp_probe.hpp"

namespace wexo::cli {

SocketAddress readiness_probe_address(const SocketAddress& listen) {
  if (!listen.address.is_unspecified()) return listen;
  if (listen.address.is_v4()) return SocketAddress{boost::asio::ip::address_v4::loopback(), listen.port};
  return SocketAddress{boost::asio::ip::address_v6::loopback(), listen.port};
}

asio::awaitable<bool> wait_for_server_ready(SocketAddress address, async::Clock* clock) {
  async::Clock& timer = clock ? *clock : async::SystemClock::instance();
  for (int attempt = 1; attempt <= kReadinessAttempts; ++attempt) {
    if (co_await net::tcp_accepts_connections(address.address, address.port)) co_return true;
    // No pause follows the last attempt: 50 attempts make 49 pauses of 100 ms, so a port that
    // refuses at once is given up after about 4.9 seconds.
    if (attempt < kReadinessAttempts) co_await timer.sleep_for(kReadinessPause);
  }
  co_return false;
}

asio::awaitable<void> report_server_ready(SocketAddress listen, MonitorEventQueue::Sender events, async::Clock* clock) {
  const bool ready = co_await wait_for_server_ready(readiness_probe_address(listen), clock);
  if (ready) (void)events.push(MonitorEvent::Connection{std::nullopt, MonitorLinkState::Connected});
}

asio::awaitable<Result<void, std::string>> open_console_when_ready(std::string url, UrlOpener opener,
                                                                   async::Clock* clock) {
  auto local = parse_local_console_url(url);
  if (local && is_loopback_address(local->address)) {
    const bool ready = co_await wait_for_server_ready(*local, clock);
    if (!ready) co_return unexpected("the local Server did not become ready at " + url);
  }
  // The system opener waits a moment for the browser's verdict: not on an io thread.
  auto opening = async::run_blocking([&url, &opener] { return open_in_browser(url, opener); });
  // The lambda refers to `url` and `opener` in this coroutine's frame, so the frame has to outlive
  // the blocking call.
  co_return co_await std::move(opening);
}

asio::awaitable<void> open_console_task(std::string url, UrlOpener opener, std::ostream& err, async::Clock* clock) {
  auto opening = open_console_when_ready(std::move(url), std::move(opener), clock);
  auto opened = co_await std::move(opening);
  if (!opened) {
    err << "Could not open Wexo Console automatically: " << opened.error() << '\n';
    err.flush();
  }
}

}  // namespace wexo::cli
