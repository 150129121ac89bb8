/*
 * Turns a WebSocket into a channel of typed gateway messages, and works out the signing audience
 * and the loopback check. Both receive functions pass what the socket delivered through
 * gateway_socket_message, so a waiting read and a polling read report messages, closes and
 * failures alike. Outgoing messages are encoded first and reach the socket only as text. Failures
 * travel as plain strings, and no state is kept here between calls.
 */
#include "server/websocket/gateway_socket.hpp"

#include "common/platform/local_address.hpp"
#include "common/text/unicode.hpp"
#include "common/url/url.hpp"

namespace wexo::server {
namespace {

constexpr std::string_view kConnectPath = "/v1/agent-gateway/connect";
constexpr std::size_t kMaxNoticeCharacters = 256;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

net::WebSocketOptions gateway_socket_options() {
  net::WebSocketOptions options;
  options.max_frame_bytes = MAX_GATEWAY_SOCKET_MESSAGE_BYTES;
  options.max_message_bytes = MAX_GATEWAY_HELLO_BYTES;
  options.authentication_timeout = GATEWAY_AUTHENTICATION_TIMEOUT;
  return options;
}

std::string gateway_connect_audience(const ServerConfig& config) {
  if (config.server_address) {
    auto url = Url::parse(*config.server_address);
    // An address that parses but has no host or no special scheme also falls through to the
    // listener form below.
    if (url && url->is_special() && url->has_host()) return url->origin() + std::string(kConnectPath);
  }
  const std::string scheme = config.generated_tls ? "https" : "http";
  return scheme + "://" + config.listen_address.to_string() + std::string(kConnectPath);
}

bool is_loopback_peer(const net::SocketAddress& peer) {
  auto address = parse_ip_address(peer.ip);
  if (!address) return false;
  if (address->is_v6() && address->to_v6().is_v4_mapped()) {
    return is_loopback_address(
        boost::asio::ip::address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address->to_v6())));
  }
  return is_loopback_address(*address);
}

std::optional<Result<protocol::AgentGatewayMessage, std::string>> gateway_socket_message(
    Result<net::WebSocketMessage, net::NetError> received) {
  using Received = Result<protocol::AgentGatewayMessage, std::string>;
  if (!received) {
    // A closed stream gets the same text as a close frame below, because the session recognises an
    // ordinary disconnect by that text.
    if (received.error().code == net::NetErrc::closed) return Received(unexpected(std::string(GATEWAY_DISCONNECTED)));
    return Received(unexpected(std::move(received.error().message)));
  }
  net::WebSocketMessage& message = *received;
  switch (message.kind) {
    case net::WebSocketMessage::Kind::text: {
      auto decoded = protocol::decode_gateway_message(message.data);
      if (!decoded) return Received(unexpected(std::string(decoded.error())));
      return Received(std::move(decoded).value());
    }
    case net::WebSocketMessage::Kind::binary:
      return Received(unexpected(std::string("binary agent gateway messages are not supported")));
    case net::WebSocketMessage::Kind::close: return Received(unexpected(std::string(GATEWAY_DISCONNECTED)));
    case net::WebSocketMessage::Kind::ping:
    case net::WebSocketMessage::Kind::pong: break;  // the socket answers pings itself
  }
  // An empty result means "read again", not an error; both receive loops rely on that.
  return std::nullopt;
}

asio::awaitable<Result<protocol::AgentGatewayMessage, std::string>> receive_agent_gateway_message(
    net::WebSocket& socket) {
  for (;;) {
    auto received = co_await socket.receive();
    if (auto message = gateway_socket_message(std::move(received))) co_return std::move(*message);
  }
}

std::optional<Result<protocol::AgentGatewayMessage, std::string>> try_receive_agent_gateway_message(
    net::WebSocket& socket) {
  // Skips control frames that have already arrived: with a ping, a pong and a text queued, the
  // third pass returns the text. With only pings queued the result is none.
  while (auto received = socket.try_receive()) {
    if (auto message = gateway_socket_message(std::move(*received))) return message;
  }
  return std::nullopt;
}

asio::awaitable<Result<void, std::string>> send_agent_gateway_message(net::WebSocket& socket,
                                                                      const protocol::AgentGatewayMessage& message) {
  auto text = protocol::encode_gateway_message(message);
  if (!text) co_return unexpected(std::string(text.error()));
  auto sent = co_await socket.send_text(std::move(text).value());
  if (!sent) co_return unexpected(std::move(sent.error().message));
  co_return Result<void, std::string>{};
}

asio::awaitable<Result<void, std::string>> send_agent_gateway_messages(
    net::WebSocket& socket, const std::vector<protocol::AgentGatewayMessage>& messages) {
  std::vector<const protocol::AgentGatewayMessage*> pointers;
  pointers.reserve(messages.size());
  // The pointers refer into `messages`, so the caller's vector must still exist when this
  // coroutine is awaited and starts to run.
  for (const auto& message : messages) pointers.push_back(&message);
  protocol::EncodedMessages encoded = protocol::encode_gateway_messages(pointers);
  // The encoding error waits until the messages before it are sent, and a socket failure takes
  // precedence over it. If the first message fails to encode, the socket is not touched.
  if (!encoded.texts.empty()) {
    auto sending = socket.send_texts(std::move(encoded.texts));
    auto sent = co_await std::move(sending);
    if (!sent) co_return unexpected(std::move(sent.error().message));
  }
  if (encoded.error) co_return unexpected(std::move(*encoded.error));
  co_return Result<void, std::string>{};
}

std::string gateway_protocol_error_message(std::string_view error) {
  std::string out;
  bool blank = true;
  std::size_t pos = 0;
  // The limit counts characters, not bytes, so 256 four-byte characters give 1024 bytes of output.
  // An undecodable byte must advance `pos` by hand or the loop would stay on it: 'a', 0xFF, 'b'
  // becomes a, U+FFFD, b and counts as three.
  for (std::size_t count = 0; count < kMaxNoticeCharacters && pos < error.size(); ++count) {
    char32_t c = 0xFFFD;
    if (auto decoded = decode_utf8(error, pos)) {
      c = *decoded;
    } else {
      ++pos;
    }
    if (is_control(c)) c = U' ';
    // Tested after the replacement, so text made only of control characters counts as blank, while
    // U+FFFD does not.
    if (!is_unicode_whitespace(c)) blank = false;
    append_utf8(out, c);
  }
  if (blank) return R"({"error":"invalid agent gateway message"})";
  return out;
}

}  // namespace wexo::server
