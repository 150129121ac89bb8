#pragma once
// The Server's end of the Agent Gateway socket: the context handed to each session, the socket
// limits, and the primitives the session is built from (receive one message, send one, the text
// of the PROTOCOL_ERROR notice).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/net/socket_address.hpp"
#include "common/net/websocket.hpp"
#include "common/result.hpp"
#include "gateway/protocol/gateway_message.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server {

// The largest gateway message and frame (17 MiB), the protocol frame limit.
inline constexpr std::size_t MAX_GATEWAY_SOCKET_MESSAGE_BYTES = 17'825'792;

// The receive error of an ordinary disconnect; the session tells it apart by this exact text.
inline constexpr std::string_view GATEWAY_DISCONNECTED = "agent gateway disconnected";

struct GatewaySocketContext {
  AppState state;
  std::string audience;           // the address the gateway signs for, sent in the challenge
  bool peer_is_loopback = false;  // the TCP peer is on the loopback interface
};

// The largest message a gateway may send before its hello is accepted (the hello itself included).
inline constexpr std::size_t MAX_GATEWAY_HELLO_BYTES = 1024 * 1024;

// How long a gateway's socket may stay unauthenticated from the upgrade on: the five seconds it has
// for its hello, and time for the checks that follow. Until the session admits the gateway, its
// connection is also among the first the Server sheds near its connection cap.
inline constexpr std::chrono::seconds GATEWAY_AUTHENTICATION_TIMEOUT{8};

// The socket settings of the gateway route: frames up to MAX_GATEWAY_SOCKET_MESSAGE_BYTES, messages
// up to MAX_GATEWAY_HELLO_BYTES until the session raises the limit to MAX_GATEWAY_SOCKET_MESSAGE_BYTES
// once the hello is accepted; the socket awaits authentication (GATEWAY_AUTHENTICATION_TIMEOUT).
net::WebSocketOptions gateway_socket_options();

// The origin of the configured server address followed by "/v1/agent-gateway/connect"; without one
// (or when it does not parse), the listener's scheme (https with the generated TLS files) and its
// listen address. Request headers (host, x-forwarded-proto) are never read, so a client cannot
// choose what the Server asks gateways to sign.
std::string gateway_connect_audience(const ServerConfig& config);

// 127.0.0.0/8 and ::1, including an IPv4-mapped IPv6 form of a 127.0.0.0/8 address (the IPv4
// clients of a dual-stack listener). An unknown or unparsable address is not loopback.
bool is_loopback_peer(const net::SocketAddress& peer);

// The next message: text frames are decoded (the decoder's text on failure); a binary frame is
// "binary agent gateway messages are not supported"; a close or the end of the stream is
// GATEWAY_DISCONNECTED; any other socket failure its text. Pings are answered by the socket.
asio::awaitable<Result<protocol::AgentGatewayMessage, std::string>> receive_agent_gateway_message(
    net::WebSocket& socket);

// receive_agent_gateway_message's result for what the socket delivered; none for a ping or pong.
std::optional<Result<protocol::AgentGatewayMessage, std::string>> gateway_socket_message(
    Result<net::WebSocketMessage, net::NetError> received);

// The next gateway message if one has arrived, as receive_agent_gateway_message reports it; never
// waits.
std::optional<Result<protocol::AgentGatewayMessage, std::string>> try_receive_agent_gateway_message(
    net::WebSocket& socket);

// Validates and encodes the message (nothing is sent on a failure, its text is the result), then
// sends it as one text message.
asio::awaitable<Result<void, std::string>> send_agent_gateway_message(net::WebSocket& socket,
                                                                      const protocol::AgentGatewayMessage& message);

// Sends messages in order as one transmission (WebSocket::send_texts). A message that does not
// encode ends the batch: the ones before it are sent, and its text is the result.
asio::awaitable<Result<void, std::string>> send_agent_gateway_messages(
    net::WebSocket& socket, const std::vector<protocol::AgentGatewayMessage>& messages);

// The message of the PROTOCOL_ERROR notice: the first 256 characters with every control character
// (U+0000 to U+001F, U+007F to U+009F) replaced by a space; an empty or white-space result becomes
// {"error":"invalid agent gateway message"}. Bytes that are not UTF-8 count as U+FFFD each.
std::string gateway_protocol_error_message(std::string_view error);

}  // namespace wexo::server
