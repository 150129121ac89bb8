#pragma once
// The gateway's side of the Agent Gateway WebSocket: one message written as one text frame, the
// next message read (pings are answered by the socket itself), and the texts of the handshake's
// answers.

#include "common/async/awaitable.hpp"
#include "common/net/websocket.hpp"
#include "common/result.hpp"
#include "gateway/protocol/gateway_message.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace wexo::gateway {

inline constexpr std::string_view SERVER_DISCONNECTED = "server disconnected";

// Why a read gave no message. `frame` holds the text of a text frame that did not decode.
struct GatewayReadError {
  std::string text;
  std::optional<std::string> frame;
};

using GatewayRead = Result<protocol::AgentGatewayMessage, GatewayReadError>;

// The message's frame text written as one text frame; the encoding's or the transport's text.
asio::awaitable<Result<void, std::string>> send_gateway_message(net::WebSocket& socket,
                                                                const protocol::AgentGatewayMessage& message);

// The next message. A binary frame: "binary agent gateway messages are not supported"; a close
// frame or the end of the stream: "server disconnected"; a transport error: its text; a text frame
// that does not decode: the decoder's text, with the frame.
asio::awaitable<GatewayRead> read_gateway_message(net::WebSocket& socket);
// The same for a message the socket holds already; none when it holds none.
std::optional<GatewayRead> try_read_gateway_message(net::WebSocket& socket);

// What a socket result means as a read; none for pings and pongs (read on).
std::optional<GatewayRead> gateway_read_of(Result<net::WebSocketMessage, net::NetError> received);

// "server rejected the Agent Gateway (<code>): <message>" for the Server's error event (as received),
// else none.
std::optional<std::string> gateway_rejection_text(const protocol::AgentGatewayMessage& message);

// Passes when the record has no gateway id, when the two are equal, or when a follow-up was sent;
// else "server authenticated a different agent gateway identity".
Result<void, std::string> check_welcome_identity(const std::optional<std::string>& record_gateway_id,
                                                 std::string_view welcome_gateway_id, bool follow_up_sent);

}  // namespace wexo::gateway
