#include "server/websocket/gateway_session_event.hpp"

#include "common/async/first_of.hpp"
#include "server/websocket/gateway_socket.hpp"

namespace wexo::server {
namespace {

constexpr std::size_t kQueue = 0;
constexpr std::size_t kSocket = 1;

}  // namespace

GatewaySessionSources::GatewaySessionSources(GatewayOutboundQueue queue, net::WebSocket& socket,
                                             HeartbeatTicker& ticker, std::shared_ptr<SessionRevocation> revocation)
    : queue_(std::move(queue)),
      socket_(socket),
      ticker_(ticker),
      revocation_(std::move(revocation)),
      random_(std::random_device{}()) {}

void GatewaySessionSources::poll() {
  if (!queued_) {
    if (auto message = queue_.try_receive()) {
      queued_.emplace(std::move(message));
    } else if (queue_.is_closed()) {
      auto last = queue_.try_receive();  // queued before the close
      queued_.emplace(std::move(last));
    }
  }
  if (!inbound_) inbound_ = try_receive_agent_gateway_message(socket_);
  if (!tick_ && ticker_.due()) tick_ = true;
}

std::optional<GatewaySessionEvent> GatewaySessionSources::take(std::size_t source) {
  switch (source) {
    case kQueue:
      if (!queued_) return std::nullopt;
      {
        GatewaySessionEvent event{GatewaySessionEvent::Outbound{std::move(*queued_)}};
        queued_.reset();
        return event;
      }
    case kSocket:
      if (!inbound_) return std::nullopt;
      {
        GatewaySessionEvent event{GatewaySessionEvent::Inbound{std::move(*inbound_)}};
        inbound_.reset();
        return event;
      }
    default:  // the ticker
      if (!tick_) return std::nullopt;
      tick_ = false;
      ticker_.take();
      return GatewaySessionEvent{GatewaySessionEvent::HeartbeatTick{}};
  }
}

asio::awaitable<void> GatewaySessionSources::wait_queue() {
  auto message = co_await queue_.receive();
  queued_.emplace(std::move(message));
}

asio::awaitable<void> GatewaySessionSources::wait_socket() {
  auto message = co_await receive_agent_gateway_message(socket_);
  inbound_.emplace(std::move(message));
}

asio::awaitable<void> GatewaySessionSources::wait_ticker() {
  co_await ticker_.wait();
  tick_ = true;
}

asio::awaitable<void> GatewaySessionSources::wait_for_any() {
  // Each wait keeps what it got in its own slot; the losers are cancelled (their cancellation is
  // not an error) and awaited before this returns, so a value that arrived anyway stays for the
  // next turn.
  auto any = async::first_of(wait_queue(), wait_socket(), wait_ticker(), revocation_->revoked());
  (void)co_await std::move(any);
}

asio::awaitable<GatewaySessionEvent> next_gateway_session_event(GatewaySessionSources& sources) {
  for (;;) {
    if (auto code = sources.revocation_->code()) co_return GatewaySessionEvent{GatewaySessionEvent::Revoked{*code}};
    sources.poll();
    const std::size_t start = std::uniform_int_distribution<std::size_t>(0, 2)(sources.random_);
    for (std::size_t i = 0; i < 3; ++i) {
      if (auto event = sources.take((start + i) % 3)) co_return std::move(*event);
    }
    co_await sources.wait_for_any();
  }
}

}  // namespace wexo::server
