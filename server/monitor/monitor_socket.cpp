/*
 * Runs one monitor WebSocket: a snapshot first, then filtered events until the client leaves, a
 * send fails, the hub closes or the credential lapses. The stream runs beside the credential
 * watcher, and both are given the same cancellation token; once it is cancelled, the stream ends
 * as lapsed. MonitorSources merges hub, client and token into one result at a time for the stream
 * loop. A receiver that fell behind is caught up with a fresh snapshot.
 */
#include "server/monitor/monitor_socket.hpp"

#include <random>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "server/monitor/monitor_filters.hpp"
#include "server/monitor/send_monitor_event.hpp"

namespace wexo::server {
namespace {

using ClientMessage = Result<net::WebSocketMessage, net::NetError>;
using HubResult = async::Broadcast<MonitorEventRef>::Received;

// What the stream waits on: the hub, the client and the credential. Each wait keeps what it got
// in its own slot, so a value that arrives on a source that lost a wait stays for the next one;
// when both the hub and the client have something, a random one of them goes first.
class MonitorSources {
 public:
  // The receiver and the socket are held by reference, so both must outlive this object.
  MonitorSources(MonitorReceiver& events, net::WebSocket& socket, async::CancellationToken lapsed)
      : events_(events), socket_(socket), lapsed_(std::move(lapsed)), random_(std::random_device{}()) {}

  struct Lapsed {};
  using Next = std::variant<HubResult, ClientMessage, Lapsed>;

  // The token is checked first on each pass, so a lapse goes ahead of events and messages already
  // waiting. A pass then polls without blocking, and only when both slots are empty does it wait
  // and start over.
  asio::awaitable<Next> next() {
    for (;;) {
      if (lapsed_.is_cancelled()) co_return Lapsed{};
      poll();
      // The random order keeps a busy hub from holding back the client's close, and a talkative
      // client from holding back events.
      const bool event_first = std::bernoulli_distribution(0.5)(random_);
      if (auto taken = event_first ? take_event() : take_message()) co_return std::move(*taken);
      if (auto taken = event_first ? take_message() : take_event()) co_return std::move(*taken);
      using namespace asio::experimental::awaitable_operators;
      // Which wait won is not looked at: each one stores its result in its slot, and the next pass
      // finds it there or sees the token cancelled.
      auto any = wait_event() || wait_message() || lapsed_.cancelled();
      co_await std::move(any);
    }
  }

 private:
  void poll() {
    // A full slot is not polled again, since a second result would overwrite the first and lose
    // it.
    if (!event_) {
      auto received = events_.try_receive();
      // Empty is the one error not stored, as it means there is nothing yet. Other errors, such as
      // lagged, must reach the stream loop.
      if (received || received.error().kind != async::BroadcastError::Kind::empty) event_ = std::move(received);
    }
    if (!message_) message_ = socket_.try_receive();
  }
  std::optional<Next> take_event() {
    if (!event_) return std::nullopt;
    // Alternatives are chosen by index, so 0 and 1 here and in take_message must follow the order
    // in Next.
    Next out(std::in_place_index<0>, std::move(*event_));
    event_.reset();
    return out;
  }
  std::optional<Next> take_message() {
    if (!message_) return std::nullopt;
    Next out(std::in_place_index<1>, std::move(*message_));
    message_.reset();
    return out;
  }
  // Called only when both slots are empty, so emplace replaces no pending result.
  asio::awaitable<void> wait_event() {
    auto received = co_await events_.receive();
    event_.emplace(std::move(received));
  }
  asio::awaitable<void> wait_message() {
    auto received = co_await socket_.receive();
    message_.emplace(std::move(received));
  }

  MonitorReceiver& events_;
  net::WebSocket& socket_;
  async::CancellationToken lapsed_;
  // Results already taken from their source but not yet returned by next(), at most one for each
  // source.
  std::optional<HubResult> event_;
  std::optional<ClientMessage> message_;
  std::minstd_rand random_;
};

// The hub's connected gateways as the scope may see them; false when the send failed.
asio::awaitable<bool> send_snapshot(net::WebSocket& socket, const MonitorSocketContext& context) {
  // Null stands for no restriction. The pointer leads into the context, which must stay alive
  // across the awaits below.
  const MonitorScope* scope = context.scope ? &*context.scope : nullptr;
  control::MonitorSnapshot connected = context.state.monitor.snapshot();
  auto filtering = filter_monitor_snapshot(scope, context.state.database, std::move(connected));
  const control::ServerMonitorEvent snapshot = co_await std::move(filtering);
  auto sending = send_monitor_event(socket, snapshot);
  co_return (co_await std::move(sending)).has_value();
}

// Only lapsed makes run_monitor_socket send a close status; ended returns without one.
enum class StreamEnd { ended, lapsed };

asio::awaitable<StreamEnd> stream_events(net::WebSocket& socket, const MonitorSocketContext& context,
                                         async::CancellationToken lapsed) {
  // Subscribed before the snapshot is taken: an event published in between arrives after it.
  MonitorReceiver events = context.state.monitor.subscribe();
  auto first = send_snapshot(socket, context);
  if (!co_await std::move(first)) co_return StreamEnd::ended;

  const MonitorScope* scope = context.scope ? &*context.scope : nullptr;
  MonitorSources sources(events, socket, lapsed);
  for (;;) {
    auto next = co_await sources.next();
    if (std::holds_alternative<MonitorSources::Lapsed>(next)) co_return StreamEnd::lapsed;
    if (auto* message = std::get_if<ClientMessage>(&next)) {
      // A failed receive ends the stream just as a close message does.
      if (!*message || (*message)->kind == net::WebSocketMessage::Kind::close) co_return StreamEnd::ended;
      continue;  // text, binary, pings and pongs change nothing
    }
    auto& received = std::get<HubResult>(next);
    if (!received) {
      if (received.error().kind != async::BroadcastError::Kind::lagged) co_return StreamEnd::ended;  // hub closed
      // The events missed are gone, so the current gateways are sent again. Missed telemetry is
      // not part of a snapshot and is not made up for.
      auto catching_up = send_snapshot(socket, context);
      if (!co_await std::move(catching_up)) co_return StreamEnd::ended;
      continue;
    }
    MonitorEventRef event = received.value();
    auto filtering = filter_monitor_event(scope, context.state.database, std::move(event));
    auto visible = co_await std::move(filtering);
    // An event outside the scope is skipped silently, and the stream goes on.
    if (!visible) continue;
    auto sending = send_monitor_event(socket, **visible);
    if (!co_await std::move(sending)) co_return StreamEnd::ended;
  }
}

}  // namespace

// The socket and context are taken by value so that they live in this coroutine's frame while
// stream_events refers to them.
asio::awaitable<void> run_monitor_socket(net::WebSocket socket, MonitorSocketContext context) {
  const async::CancellationToken lapsed;
  auto streaming = stream_events(socket, context, lapsed);
  auto watching = watch_socket_credential(context.credential, lapsed);
  using namespace asio::experimental::awaitable_operators;
  // Whichever side finishes first cancels the other, so the watcher does not outlive a stream that
  // has ended.
  auto both = std::move(streaming) || std::move(watching);
  const auto ended = co_await std::move(both);
  // Index 0 is the stream. The index is tested first because std::get<0> throws when the watcher
  // finished first.
  if (ended.index() == 0 && std::get<0>(ended) == StreamEnd::lapsed) {
    std::optional<net::WebSocketCloseStatus> policy(std::in_place,
                                                    net::WebSocketCloseStatus{kCredentialLapsedCloseCode, ""});
    (void)co_await socket.close(std::move(policy));
  }
}

}  // namespace wexo::server
