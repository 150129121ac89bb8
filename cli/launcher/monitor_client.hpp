#pragma once
// The task that follows a Server's monitor stream when that Server runs elsewhere: it connects with
// the monitor credential, hands every decoded event to the monitor event forwarder over a broadcast
// of MONITOR_CLIENT_EVENT_CAPACITY events, and reports its link to the terminal UI as
// MonitorEvent::Connection events. It never gives up: after every attempt it pauses 2 s (1 s while
// no credential is available yet, 2 s after a credential error) and tries again; it ends after an
// attempt's pause once the forwarder has ended, or when it is destroyed (the launcher's abort),
// which closes the broadcast so that the forwarder drains it and ends.
//
//   co_spawn(io, run_monitor_client(address, MonitorKeySource{key}, queue, start_forwarder), detached);
//
// Link states queued: Waiting "Waiting for Guest project monitor authorization" (a stored session
// without a Device Token); Attention "Connecting to Wexo Server" before each connection; Connected
// once the handshake succeeded; Attention with the redacted error of a failed credential, attempt
// or connection. A connection that ends with a Close or the end of its stream queues nothing.

#include <cstddef>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/launcher/monitor_credentials.hpp"
#include "cli/monitor/monitor_event_queue.hpp"
#include "common/async/broadcast.hpp"
#include "gateway/control/monitor_events.hpp"
#include "server/monitor/monitor_stream_client.hpp"

namespace wexo::async {
class Clock;
}

namespace wexo::cli {

inline constexpr std::size_t MONITOR_CLIENT_EVENT_CAPACITY = 2048;

using ServerMonitorEvents = async::Broadcast<control::ServerMonitorEvent>;

// Starts the forwarder of the decoded events: the task it returns runs on the client's executor
// until the broadcast is closed.
using MonitorForwarderStart =
    std::function<boost::asio::awaitable<void>(ServerMonitorEvents::Receiver events, MonitorEventQueue::Sender queue)>;

struct MonitorClientOptions {
  async::Clock* clock = nullptr;  // times the pauses; the system clock when null
  server::monitor_client::MonitorConnectOptions connect;
};

boost::asio::awaitable<void> run_monitor_client(std::string server_address, MonitorCredentialSource credential,
                                                MonitorEventQueue::Sender queue, MonitorForwarderStart start_forwarder,
                                                MonitorClientOptions options = {});

}  // namespace wexo::cli
