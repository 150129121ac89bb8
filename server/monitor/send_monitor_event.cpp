/*
 * Encodes one event, sends it as a text message and turns a socket error into a prefixed error
 * text, leaving the socket open or closed as the send left it.
 */
#include "server/monitor/send_monitor_event.hpp"

#include <utility>

namespace wexo::server {

asio::awaitable<Result<void, std::string>> send_monitor_event(net::WebSocket& socket,
                                                              const control::ServerMonitorEvent& event) {
  auto sending = socket.send_text(control::encode_server_monitor_event(event));
  auto sent = co_await std::move(sending);
  if (!sent) co_return unexpected("runtime monitor event could not be sent: " + sent.error().message);
  co_return Result<void, std::string>{};
}

}  // namespace wexo::server
