#pragma once
// Finding out when the Server started by this process accepts connections, and acting on it: the
// readiness report for the terminal UI and the Console opener. Ready means only that a TCP
// connection to the address opened; no HTTP request is made.
//
//   co_spawn(executor, report_server_ready(listen, sender), detached);
//   co_spawn(executor, open_console_task(url, open_url_in_system_browser, std::cerr), detached);

#include <chrono>
#include <ostream>
#include <string>

#include "cli/monitor/monitor_event_queue.hpp"
#include "common/async/awaitable.hpp"
#include "common/platform/local_address.hpp"
#include "common/platform/open_url.hpp"
#include "common/result.hpp"

namespace wexo::async {
class Clock;
}

namespace wexo::cli {

// The probe: this many connection attempts, the pause after every failed one but the last.
inline constexpr int kReadinessAttempts = 50;
inline constexpr std::chrono::milliseconds kReadinessPause{100};

// Where a listen address is probed: 0.0.0.0 at 127.0.0.1 and :: at ::1, the port kept; any other
// address as it is.
SocketAddress readiness_probe_address(const SocketAddress& listen);

// True at the first attempt that connects; false after the last attempt failed. `clock` times the
// pauses (the system clock when null).
asio::awaitable<bool> wait_for_server_ready(SocketAddress address, async::Clock* clock = nullptr);

// Probes readiness_probe_address(listen); once it connects pushes a connection event (no detail,
// connected) into `events`; gives up silently.
asio::awaitable<void> report_server_ready(SocketAddress listen, MonitorEventQueue::Sender events,
                                          async::Clock* clock = nullptr);

// Opens the Console in the browser. A local Console address (parse_local_console_url accepts it and
// its host is a loopback address) is first probed, and when it never connects the result is "the
// local Server did not become ready at <url>"; any other address is opened at once. Then
// open_in_browser with `opener` (on the blocking pool: the system opener waits for its verdict),
// whose error text is the result.
asio::awaitable<Result<void, std::string>> open_console_when_ready(std::string url, UrlOpener opener,
                                                                   async::Clock* clock = nullptr);

// The background task of the Console opener: open_console_when_ready, and on failure one line
// "Could not open Wexo Console automatically: <error>" on `err`.
asio::awaitable<void> open_console_task(std::string url, UrlOpener opener, std::ostream& err,
                                        async::Clock* clock = nullptr);

}  // namespace wexo::cli
