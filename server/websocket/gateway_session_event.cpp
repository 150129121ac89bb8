/*
 * Merges the outbound queue, the socket, the heartbeat ticker and the revocation into one stream
 * of events. A prefetch task watches each source and signals ready_; poll() moves what has arrived
 * into a slot per source, and take() turns one slot into an event. The first wait starts the
 * tasks, because it supplies the executor.
 */
#include "server/websocket/gateway_session_event.hpp"

#include <boost/asio/this_coro.hpp>

#include "server/websocket/gateway_socket.hpp"

namespace wexo::server {
namespace {

// Positions in the random round; the ticker has the remaining one, 2.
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

void GatewaySessionSources::start(const asio::any_io_executor& executor) {
  queue_source_.emplace(
      executor, [queue = queue_]() mutable { return queue.receive(); }, ready_, async::try_receive_of(queue_));
  socket_source_.emplace(
      executor, [socket = socket_]() mutable { return receive_agent_gateway_message(socket); }, ready_,
      [socket = socket_]() mutable { return try_receive_agent_gateway_message(socket); });
  // The next tick's time is read as each wait starts: after the tick before it was taken.
  tick_source_.emplace(
      executor, [ticker = &ticker_]() { return async::completes(ticker->wait()); }, ready_);
  revocation_source_.emplace(
      executor, [revocation = revocation_]() { return async::completes(revocation->revoked()); }, ready_);
}

asio::awaitable<void> GatewaySessionSources::stop() {
  // No wait has happened yet, so there are no tasks to end.
  if (!queue_source_) co_return;
  auto stopping = async::stop_sources(*queue_source_, *socket_source_, *tick_source_, *revocation_source_);
  co_await std::move(stopping);
}

// May be called only after a first wait, since the queue's task must exist.
std::vector<protocol::AgentGatewayMessage> GatewaySessionSources::take_queued(
    protocol::AgentGatewayMessage first, std::size_t limit, bool (*last)(const protocol::AgentGatewayMessage&)) {
  bool closed = false;
  auto batch = async::take_batch(*queue_source_, std::move(first), limit, last, closed);
  // A set slot with no message inside means a closed queue, so the next wait can report it as an
  // Outbound without a message.
  if (closed) queued_.emplace(std::nullopt);
  return batch;
}

void GatewaySessionSources::poll() {
  // A slot still full is left alone: an event that lost the draw in an earlier wait stays there
  // until it is taken.
  if (!queued_) {
    if (auto message = queue_source_->take()) queued_.emplace(std::move(*message));
  }
  if (!inbound_) {
    if (auto message = socket_source_->take()) inbound_.emplace(std::move(*message));
  }
  if (!tick_ && ticker_.due()) tick_ = true;
  // A wait that ended for a tick taken meanwhile: the next wait is for the next tick.
  if (!tick_ && tick_source_->ready()) (void)tick_source_->take();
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
      // Must come before the source's take below, as the wait that follows reads the time of the
      // next tick when it starts.
      ticker_.take();
      (void)tick_source_->take();  // its next wait is for the next tick
      return GatewaySessionEvent{GatewaySessionEvent::HeartbeatTick{}};
  }
}

asio::awaitable<void> GatewaySessionSources::wait_for_any() {
  auto any = [this] {
    // The revocation belongs in this test too: without it a revoked but idle session would sleep
    // until something else arrived.
    return queue_source_->ready() || socket_source_->ready() || tick_source_->ready() || revocation_source_->ready();
  };
  auto waiting = ready_.wait_until(any);
  co_await std::move(waiting);
}

asio::awaitable<GatewaySessionEvent> next_gateway_session_event(GatewaySessionSources& sources) {
  if (!sources.queue_source_) sources.start(co_await asio::this_coro::executor);
  for (;;) {
    // Looked at in every round before the slots, so messages already fetched do not delay the end
    // of a revoked session.
    if (auto code = sources.revocation_->code()) co_return GatewaySessionEvent{GatewaySessionEvent::Revoked{*code}};
    sources.poll();
    // A start of 2 tries the ticker, then the queue, then the socket; an empty slot just passes
    // the turn on.
    const std::size_t start = std::uniform_int_distribution<std::size_t>(0, 2)(sources.random_);
    for (std::size_t i = 0; i < 3; ++i) {
      if (auto event = sources.take((start + i) % 3)) co_return std::move(*event);
    }
    co_await sources.wait_for_any();
  }
}

}  // namespace wexo::server
