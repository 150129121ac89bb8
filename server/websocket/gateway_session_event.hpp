#pragma once
// One wait of a live gateway session: the first ready of its outbound queue, its socket and its
// heartbeat ticker. When several are ready, each wait starts its look at a uniformly random one of
// the three and goes round from there, so none can starve the others. A revoked session is seen
// before all three.
//
// Nothing is lost between waits: a message that arrives on a source that did not win (while the
// others were being cancelled) is kept for the next wait.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <variant>

#include "common/async/awaitable.hpp"
#include "common/net/websocket.hpp"
#include "common/result.hpp"
#include "server/relay/gateway_outbound.hpp"
#include "server/relay/relay_session.hpp"
#include "server/websocket/heartbeat_ticker.hpp"

namespace wexo::server {

struct GatewaySessionEvent {
  // The next queued message; none once every sender is gone.
  struct Outbound {
    std::optional<protocol::AgentGatewayMessage> message;
  };
  // receive_agent_gateway_message's result.
  struct Inbound {
    Result<protocol::AgentGatewayMessage, std::string> message;
  };
  struct HeartbeatTick {};
  // The gateway's credential was revoked with this code.
  struct Revoked {
    std::string code;
  };
  std::variant<Outbound, Inbound, HeartbeatTick, Revoked> kind;
};

// What one session waits on; kept across waits.
class GatewaySessionSources {
 public:
  GatewaySessionSources(GatewayOutboundQueue queue, net::WebSocket& socket, HeartbeatTicker& ticker,
                        std::shared_ptr<SessionRevocation> revocation);

  GatewayOutboundQueue& queue() { return queue_; }
  HeartbeatTicker& ticker() { return ticker_; }

 private:
  friend asio::awaitable<GatewaySessionEvent> next_gateway_session_event(GatewaySessionSources& sources);
  // Fills the slots of the sources that are ready now.
  void poll();
  std::optional<GatewaySessionEvent> take(std::size_t source);
  asio::awaitable<void> wait_for_any();
  asio::awaitable<void> wait_queue();
  asio::awaitable<void> wait_socket();
  asio::awaitable<void> wait_ticker();

  GatewayOutboundQueue queue_;
  net::WebSocket& socket_;
  HeartbeatTicker& ticker_;
  std::shared_ptr<SessionRevocation> revocation_;
  std::optional<std::optional<protocol::AgentGatewayMessage>> queued_;
  std::optional<Result<protocol::AgentGatewayMessage, std::string>> inbound_;
  bool tick_ = false;
  std::minstd_rand random_;
};

asio::awaitable<GatewaySessionEvent> next_gateway_session_event(GatewaySessionSources& sources);

}  // namespace wexo::server
