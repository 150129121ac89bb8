#pragma once
// One wait of a live gateway session: the first ready of its outbound queue, its socket and its
// heartbeat ticker. When several are ready, each wait starts its look at a uniformly random one of
// the three and goes round from there, so none can starve the others. A revoked session is seen
// before all three.
//
// Nothing is lost between waits: each source is watched by a task of its own (started by the
// first wait, on its executor: run every wait on one strand) that keeps what it got until a wait
// takes it. The queue and the socket have no other reader while the sources live.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/async/notify.hpp"
#include "common/async/prefetch.hpp"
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

  // `first` (an outbound message a wait gave) and the messages queued behind it, in order, up to
  // `limit` in all, without waiting (async::take_batch). The batch ends after a message that `last`
  // accepts; a close of the queue met on the way is what the next wait reports.
  std::vector<protocol::AgentGatewayMessage> take_queued(protocol::AgentGatewayMessage first, std::size_t limit,
                                                         bool (*last)(const protocol::AgentGatewayMessage&));
  HeartbeatTicker& ticker() { return ticker_; }

  // Ends the tasks watching the sources and waits for them.
  asio::awaitable<void> stop();

 private:
  friend asio::awaitable<GatewaySessionEvent> next_gateway_session_event(GatewaySessionSources& sources);
  // Fills the slots of the sources that are ready now.
  void poll();
  std::optional<GatewaySessionEvent> take(std::size_t source);
  void start(const asio::any_io_executor& executor);
  asio::awaitable<void> wait_for_any();

  GatewayOutboundQueue queue_;
  net::WebSocket& socket_;
  HeartbeatTicker& ticker_;
  std::shared_ptr<SessionRevocation> revocation_;
  std::optional<std::optional<protocol::AgentGatewayMessage>> queued_;
  std::optional<Result<protocol::AgentGatewayMessage, std::string>> inbound_;
  bool tick_ = false;
  std::minstd_rand random_;
  async::Notify ready_;
  std::optional<async::Prefetch<std::optional<protocol::AgentGatewayMessage>>> queue_source_;
  std::optional<async::Prefetch<Result<protocol::AgentGatewayMessage, std::string>>> socket_source_;
  std::optional<async::Prefetch<bool>> tick_source_;
  std::optional<async::Prefetch<bool>> revocation_source_;
};

asio::awaitable<GatewaySessionEvent> next_gateway_session_event(GatewaySessionSources& sources);

}  // namespace wexo::server
