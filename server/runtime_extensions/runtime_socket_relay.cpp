/*
 * Pumps messages between a caller's WebSocket and an extension's until either side stops or the
 * credential lapses, then closes both. proxy_runtime_extension_socket races relay against
 * watch_socket_credential, and the two share one cancellation token. relay takes one message at a
 * time from RelaySources and finishes sending it before asking for another, so a slow send holds
 * back both directions. Caller texts go through relay_client_text, which forwards or answers them;
 * the extension's messages go straight to the caller.
 */
#include "server/runtime_extensions/runtime_socket_relay.hpp"

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/runtime_extensions/runtime_rpc.hpp"

namespace wexo::server::runtime_extensions {
namespace {

using net::WebSocketMessage;
using Received = Result<WebSocketMessage, net::NetError>;

// The id is null because this also answers text that never parsed and so has no id to echo.
std::string rejection_text() {
  return json::write_json(
      runtime_rpc_error(Json(nullptr), -32600, "invalid_request", "The JSON-RPC request is invalid."));
}

// What the relay waits on. Each wait keeps what it got in its own slot, so a message that arrives
// on the socket that lost a wait stays for the next one; when both sockets have a message, a
// random one goes first.
class RelaySources {
 public:
  enum class Side { client, upstream };
  struct FromSocket {
    Side side;
    Received message;
  };
  struct Lapsed {};
  using Next = std::variant<FromSocket, Lapsed>;

  RelaySources(net::WebSocket& client, net::WebSocket& upstream, async::CancellationToken lapsed)
      : client_(client), upstream_(upstream), lapsed_(std::move(lapsed)), random_(std::random_device{}()) {}

  // Each pass checks the token, polls the empty slots without waiting, then tries both slots in
  // random order; only when both are empty does it wait. Waking returns nothing by itself: the
  // loop starts over and picks up what the waits stored.
  asio::awaitable<Next> next() {
    for (;;) {
      // Checked first on each pass, so a lapse wins over messages already held in the slots.
      if (lapsed_.is_cancelled()) co_return Lapsed{};
      // A filled slot is not polled again, which would overwrite a message not yet handed out.
      if (!from_client_) from_client_ = client_.try_receive();
      if (!from_upstream_) from_upstream_ = upstream_.try_receive();
      const bool client_first = std::bernoulli_distribution(0.5)(random_);
      if (auto taken = take(client_first ? Side::client : Side::upstream)) co_return std::move(*taken);
      if (auto taken = take(client_first ? Side::upstream : Side::client)) co_return std::move(*taken);
      using namespace asio::experimental::awaitable_operators;
      // Both slots are empty here. The first wait to finish cancels the others, and since each
      // receive writes to its own slot, two that finish together are both kept.
      auto any = wait(client_, from_client_) || wait(upstream_, from_upstream_) || lapsed_.cancelled();
      co_await std::move(any);
    }
  }

 private:
  // Moves the result out and empties the slot; without the reset, the moved-from message would be
  // handed out again.
  std::optional<Next> take(Side side) {
    auto& slot = side == Side::client ? from_client_ : from_upstream_;
    if (!slot) return std::nullopt;
    Next out(FromSocket{side, std::move(*slot)});
    slot.reset();
    return out;
  }
  static asio::awaitable<void> wait(net::WebSocket& socket, std::optional<Received>& slot) {
    auto received = co_await socket.receive();
    slot.emplace(std::move(received));
  }

  net::WebSocket& client_;
  net::WebSocket& upstream_;
  async::CancellationToken lapsed_;
  std::optional<Received> from_client_;
  std::optional<Received> from_upstream_;
  std::minstd_rand random_;
};

enum class RelayEnd { ended, lapsed };

// A text of the caller: on to the extension when it is a request for a declared method, else the
// JSON-RPC error back to the caller. False when a send failed.
asio::awaitable<bool> relay_client_text(net::WebSocket& client, net::WebSocket& upstream,
                                        const gateway::RuntimeExtension& extension, const std::string& text) {
  std::string answer;
  auto parsed = json::read_json(text);
  if (!parsed) {
    answer = rejection_text();
  } else {
    auto checked = validate_runtime_rpc_request(*parsed);
    if (std::holds_alternative<Json>(checked)) {
      answer = rejection_text();  // whatever the defect and the request's id
    } else {
      auto& request = std::get<RuntimeRpcRequest>(checked);
      if (!extension.allows_rpc_method(request.method)) {
        answer = json::write_json(runtime_rpc_method_not_found(std::move(request.id)));
      } else {
        // The whole parsed value is written, so members beyond the id and method go on too. The
        // extension's reply comes back later through the other direction of the relay.
        auto forwarding = upstream.send_text(json::write_json(*parsed));
        co_return (co_await std::move(forwarding)).has_value();
      }
    }
  }
  auto answering = client.send_text(std::move(answer));
  co_return (co_await std::move(answering)).has_value();
}

// Gives lapsed only when the token was cancelled; every other stop, such as a failed receive or
// send, is ended.
asio::awaitable<RelayEnd> relay(net::WebSocket& client, RuntimeSocketRelay& context, async::CancellationToken lapsed) {
  RelaySources sources(client, context.upstream, lapsed);
  for (;;) {
    auto next = co_await sources.next();
    if (std::holds_alternative<RelaySources::Lapsed>(next)) co_return RelayEnd::lapsed;
    auto& [side, received] = std::get<RelaySources::FromSocket>(next);
    if (!received) co_return RelayEnd::ended;
    WebSocketMessage& message = *received;
    using Kind = WebSocketMessage::Kind;
    if (message.kind == Kind::close) co_return RelayEnd::ended;
    if (message.kind == Kind::ping || message.kind == Kind::pong) continue;  // the socket answered the ping
    if (side == RelaySources::Side::client) {
      if (message.kind == Kind::binary) co_return RelayEnd::ended;
      auto relaying = relay_client_text(client, context.upstream, context.extension, message.data);
      if (!co_await std::move(relaying)) co_return RelayEnd::ended;
    } else {
      auto sending = message.kind == Kind::text ? client.send_text(std::move(message.data))
                                                : client.send_binary(std::move(message.data));
      if (!(co_await std::move(sending))) co_return RelayEnd::ended;
    }
  }
}

}  // namespace

asio::awaitable<void> proxy_runtime_extension_socket(net::WebSocket client, RuntimeSocketRelay relay_context) {
  const async::CancellationToken lapsed;
  // relay holds references to the client and the context, so both stay in this frame and are
  // closed only after the race is over.
  auto relaying = relay(client, relay_context, lapsed);
  auto watching = watch_socket_credential(relay_context.credential, lapsed);
  using namespace asio::experimental::awaitable_operators;
  auto both = std::move(relaying) || std::move(watching);
  const auto ended = co_await std::move(both);
  std::optional<net::WebSocketCloseStatus> status;  // none: a close without status
  // Index 0 means relay finished first; std::get<0> throws for the other alternative, so the index
  // is tested before it.
  if (ended.index() == 0 && std::get<0>(ended) == RelayEnd::lapsed) {
    status.emplace(net::WebSocketCloseStatus{kCredentialLapsedCloseCode, ""});
  }
  auto closing_client = client.close(status);
  (void)co_await std::move(closing_client);
  auto closing_upstream = relay_context.upstream.close(status);
  (void)co_await std::move(closing_upstream);
}

}  // namespace wexo::server::runtime_extensions
