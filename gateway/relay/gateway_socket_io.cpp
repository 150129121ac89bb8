/*
 * Moves gateway messages over a WebSocket and turns its results into one read type. The awaiting
 * and the non-waiting reader both pass what the socket gives them through the same classification,
 * so they report errors identically, and both loop past frames that carry no message. The
 * remaining functions judge the handshake's answers without touching the socket.
 */
#include "gateway/relay/gateway_socket_io.hpp"

namespace wexo::gateway {

using protocol::AgentGatewayMessage;

asio::awaitable<Result<void, std::string>> send_gateway_message(net::WebSocket& socket,
                                                                const AgentGatewayMessage& message) {
  // Encoding comes first, so a message that cannot be encoded puts nothing on the socket.
  auto text = protocol::encode_gateway_message(message);
  if (!text) co_return unexpected(std::string(text.error()));
  auto sending = socket.send_text(std::move(text).value());
  auto sent = co_await std::move(sending);
  if (!sent) co_return unexpected(std::move(sent.error().message));
  co_return Result<void, std::string>{};
}

// An empty optional means "read on", not failure; failures are a GatewayRead holding an error.
std::optional<GatewayRead> gateway_read_of(Result<net::WebSocketMessage, net::NetError> received) {
  auto failed = [](std::string text, std::optional<std::string> frame = std::nullopt) {
    return GatewayRead(unexpected(GatewayReadError{std::move(text), std::move(frame)}));
  };
  if (!received) {
    // A closed stream gets the same text as a close frame below, so callers see one disconnect
    // text however the connection ended.
    if (received.error().code == net::NetErrc::closed) return failed(std::string(SERVER_DISCONNECTED));
    return failed(std::move(received.error().message));
  }
  net::WebSocketMessage& message = *received;
  switch (message.kind) {
    case net::WebSocketMessage::Kind::text: {
      auto decoded = protocol::decode_gateway_message(message.data);
      // The frame text is kept only here, where the bytes arrived but could not be understood; the
      // other failures leave it empty.
      if (!decoded) return failed(std::string(decoded.error()), std::move(message.data));
      return GatewayRead(std::move(decoded).value());
    }
    case net::WebSocketMessage::Kind::binary: return failed("binary agent gateway messages are not supported");
    case net::WebSocketMessage::Kind::close: return failed(std::string(SERVER_DISCONNECTED));
    case net::WebSocketMessage::Kind::ping:
    case net::WebSocketMessage::Kind::pong: break;
  }
  return std::nullopt;
}

asio::awaitable<GatewayRead> read_gateway_message(net::WebSocket& socket) {
  for (;;) {
    auto received = co_await socket.receive();
    if (auto read = gateway_read_of(std::move(received))) co_return std::move(*read);
  }
}

std::optional<GatewayRead> try_read_gateway_message(net::WebSocket& socket) {
  // Skips pings and pongs already held, so a message queued behind them is still found; the loop
  // ends when the socket has nothing more.
  while (auto received = socket.try_receive()) {
    if (auto read = gateway_read_of(std::move(*received))) return read;
  }
  return std::nullopt;
}

std::optional<std::string> gateway_rejection_text(const AgentGatewayMessage& message) {
  const auto* error = message.get_if<AgentGatewayMessage::Error>();
  // An error naming a request or a channel concerns that call alone and is not a rejection of the
  // gateway as a whole.
  if (error == nullptr || error->request_id || error->channel_id) return std::nullopt;
  return "server rejected the Agent Gateway (" + error->code + "): " + error->message;
}

Result<void, std::string> check_welcome_identity(const std::optional<std::string>& record_gateway_id,
                                                 std::string_view welcome_gateway_id, bool follow_up_sent) {
  // A differing id is an error only when the record already has one and no follow-up was sent; a
  // record without an id accepts whichever id the welcome brings.
  if (!record_gateway_id || *record_gateway_id == welcome_gateway_id || follow_up_sent) return {};
  return unexpected(std::string("server authenticated a different agent gateway identity"));
}

}  // namespace wexo::gateway
