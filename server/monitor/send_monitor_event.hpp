#pragma once
// One monitor event onto a monitor client's socket.

#include <string>

#include "common/async/awaitable.hpp"
#include "common/net/websocket.hpp"
#include "common/result.hpp"
#include "gateway/control/monitor_events.hpp"

namespace wexo::server {

// Sends the event's text (encode_server_monitor_event) as one text message and waits until it is
// written. A failed send: "runtime monitor event could not be sent: <socket error>".
asio::awaitable<Result<void, std::string>> send_monitor_event(net::WebSocket& socket,
                                                              const control::ServerMonitorEvent& event);

}  // namespace wexo::server
