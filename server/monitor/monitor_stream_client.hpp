#pragma once
// The client side of a Server's monitor stream (/v1/runtime-monitor/connect): open it with a bearer
// credential, then read one decoded ServerMonitorEvent at a time. The program's monitor client task
// (cli/launcher/monitor_client.hpp) is the one user; the Server's own route lives elsewhere.
//
//   auto socket = co_await connect_runtime_monitor(address, token);
//   for (;;) {
//     auto next = co_await next_runtime_monitor_event(*socket);
//     if (!next) report(next.error());      // the connection is over
//     else if (!*next) break;              // ended: Close or end of stream
//     else hand_on(std::move(**next));
//   }
//
// Every error text starts with one of "runtime monitor connection failed: ", "runtime monitor
// request is invalid: ", "runtime monitor event could not be decoded: ", or is one of the texts of
// runtime_monitor_url or "runtime monitor credential is invalid". No text holds the credential.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/net/websocket.hpp"
#include "common/platform/local_address.hpp"
#include "common/result.hpp"
#include "gateway/control/monitor_events.hpp"

namespace wexo::async {
class Clock;
}

namespace wexo::server::monitor_client {

// The largest monitor message read: the protocol's frame cap. A larger one ends the connection.
inline constexpr std::size_t MAX_MONITOR_MESSAGE_BYTES = 17'825'792;

// The refusal of a credential that would break the Authorization header. A fixed text: it never
// holds the credential.
inline constexpr std::string_view INVALID_MONITOR_CREDENTIAL = "runtime monitor credential is invalid";

struct MonitorConnectOptions {
  // Decides whether a plain ws host is this machine (see is_local_server_host).
  HostResolver resolver = resolve_host;
  // Resolve, connect, TLS and upgrade together; the WebSocket client's handshake deadline.
  std::chrono::milliseconds handshake_timeout{10'000};
  async::Clock* clock = nullptr;  // times the handshake; the system clock when null
};

// Opens the monitor stream of the Server at `server_address` with "Authorization: Bearer <token
// trimmed of white space>" and no subprotocol. Refused before any connection: the texts of
// runtime_monitor_url; "runtime monitor credential is invalid" for a control character other than
// tab in the value; "runtime monitor connection failed: ..." for plain ws to a host that is not
// this machine (the credential would cross the network in clear text). wss verifies the chain and
// the host name. Messages above MAX_MONITOR_MESSAGE_BYTES fail the socket.
boost::asio::awaitable<Result<net::WebSocket, std::string>> connect_runtime_monitor(std::string_view server_address,
                                                                                    std::string_view token,
                                                                                    MonitorConnectOptions options = {});

// The next event of the stream: none when it ended (a Close, or the end of the connection), or an
// error text: "runtime monitor connection failed: <reason>" when reading fails (a message above the
// cap included), "runtime monitor event could not be decoded: <reader's text>" for a text message
// that is no event. Pings are answered with their payload by the socket; binary messages and
// pongs are skipped.
boost::asio::awaitable<Result<std::optional<control::ServerMonitorEvent>, std::string>> next_runtime_monitor_event(
    net::WebSocket& socket);

}  // namespace wexo::server::monitor_client
