/*
 * Opens a monitor stream as a client and reads it one event at a time. Connecting turns the
 * address into a URL, builds the bearer header, and checks the host when the URL is plain ws; only
 * then does it dial. Reading loops over the resulting socket until a message yields an event, an
 * end or an error. The two halves share no state but the socket, which the caller owns.
 */
#include "server/monitor/monitor_stream_client.hpp"

#include "common/async/blocking.hpp"
#include "common/text/unicode.hpp"
#include "gateway/control/runtime_monitor_url.hpp"
#include "gateway/server_address.hpp"

namespace wexo::server::monitor_client {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kConnectionFailed = "runtime monitor connection failed: ";
constexpr std::string_view kRemotePlain =
    "remote Wexo Server addresses must use https so the monitor credential is encrypted";

std::string connection_failed(std::string_view reason) { return std::string(kConnectionFailed) + std::string(reason); }

// Control characters other than tab may not reach a header.
bool is_header_safe(std::string_view value) {
  // The cast to unsigned matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise
  // be negative, fall below 0x20 and be refused.
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace

// Both views are read only once the coroutine runs, so the caller must keep their text alive until
// it has been awaited.
asio::awaitable<Result<net::WebSocket, std::string>> connect_runtime_monitor(std::string_view server_address,
                                                                             std::string_view token,
                                                                             MonitorConnectOptions options) {
  auto url = control::runtime_monitor_url(server_address);
  if (!url) co_return unexpected(std::move(url).error());
  std::string authorization = "Bearer ";
  // Trimming comes before the check, so a token read with a trailing line feed still works, while
  // one with a line feed in its middle is refused.
  authorization += trim_whitespace(token);
  if (!is_header_safe(authorization)) co_return unexpected(std::string(INVALID_MONITOR_CREDENTIAL));

  if (url->scheme() == "ws") {
    // The credential travels in clear text over ws: only to this machine.
    const Url& plain = *url;
    const HostResolver& resolver = options.resolver;
    // The host check may wait on a name lookup, so it goes through run_blocking. The lambda's
    // references stay valid because url and options live in this coroutine's frame, which is
    // suspended until the check finishes.
    asio::awaitable<bool> checking =
        async::run_blocking([&] { return gateway::is_local_server_host(plain, resolver); });
    if (!co_await std::move(checking)) co_return unexpected(connection_failed(kRemotePlain));
  }

  net::WebSocketClientOptions client;
  client.headers.set("Authorization", std::move(authorization));
  client.handshake_timeout = options.handshake_timeout;
  client.clock = options.clock;
  // Both limits carry the same cap, so a message of the largest allowed size may also arrive as a
  // single frame.
  client.socket.max_message_bytes = MAX_MONITOR_MESSAGE_BYTES;
  client.socket.max_frame_bytes = MAX_MONITOR_MESSAGE_BYTES;
  asio::awaitable<Result<net::WebSocket, net::NetError>> connecting =
      net::connect_websocket(url->serialize(), std::move(client));
  auto socket = co_await std::move(connecting);
  if (!socket) {
    // An invalid argument concerns the request itself, so it gets its own prefix; other failures
    // count as failed connections.
    if (socket.error().code == net::NetErrc::invalid_argument) {
      co_return unexpected("runtime monitor request is invalid: " + socket.error().message);
    }
    co_return unexpected(connection_failed(socket.error().message));
  }
  co_return std::move(*socket);
}

asio::awaitable<Result<std::optional<control::ServerMonitorEvent>, std::string>> next_runtime_monitor_event(
    net::WebSocket& socket) {
  // Only binary, ping and pong messages go round again; text, close and a failed receive each
  // return.
  for (;;) {
    asio::awaitable<Result<net::WebSocketMessage, net::NetError>> receiving = socket.receive();
    auto message = co_await std::move(receiving);
    if (!message) {
      // A closed connection is an ordinary end of stream, as a Close message is below, not an
      // error.
      if (message.error().code == net::NetErrc::closed) co_return std::nullopt;  // the end of the stream
      co_return unexpected(connection_failed(message.error().message));
    }
    switch (message->kind) {
      case net::WebSocketMessage::Kind::text: {
        auto event = control::parse_server_monitor_event(message->data);
        if (!event) co_return unexpected("runtime monitor event could not be decoded: " + event.error().text());
        co_return std::optional<control::ServerMonitorEvent>(std::move(*event));
      }
      case net::WebSocketMessage::Kind::close: co_return std::nullopt;
      case net::WebSocketMessage::Kind::binary:
      case net::WebSocketMessage::Kind::ping:  // answered by the socket itself
      case net::WebSocketMessage::Kind::pong: break;
    }
  }
}

}  // namespace wexo::server::monitor_client
