// What the Server's wait for one relayed invocation costs, without sockets: relay_invocation against
// a registry whose gateway side is played in this process on one io thread. The gateway takes each
// "agent.invoke" from its session's queue, raises the relay's activity twice and then answers, each
// in a turn of its own, as a gateway that reports activity does (four frames a call); the relays
// run on strands, as the runtime runs a provider call.
//
// Argument: relays in flight (1 or 64). Counter: relays_per_s. Under callgrind the program's
// instructions over the relays it ran give the cost of one relayed call's dispatch, registry work
// and wakes (the run's relay count is printed as items).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/clock.hpp"
#include "server/relay/relay_dispatch.hpp"

namespace {

namespace asio = boost::asio;
using namespace wexo;
using namespace std::chrono_literals;
using protocol::AgentGatewayMessage;

// The gateway's side of every relay: two activity events, then the answer.
asio::awaitable<void> play_gateway(server::GatewayOutboundQueue& queue, server::RelayRegistry registry,
                                   Uuid connection_id) {
  const auto executor = co_await asio::this_coro::executor;
  while (auto message = co_await queue.receive()) {
    const auto* invoke = message->get_if<AgentGatewayMessage::Invoke>();
    if (invoke == nullptr) continue;
    const Uuid request_id = invoke->request_id;
    const std::uint64_t channel_id = invoke->params.channel_id;
    for (int i = 0; i < 2; ++i) {
      co_await registry.record_activity(connection_id, request_id, channel_id);
      co_await asio::post(executor, asio::use_awaitable);
    }
    co_await registry.complete(request_id, connection_id, channel_id, server::RelayResult(Json("done")));
  }
}

void BM_RelayDispatch(benchmark::State& state) {
  const auto in_flight = static_cast<std::size_t>(state.range(0));
  asio::io_context io(1);
  server::RelayRegistry registry(4096);
  auto [outbound, queue] = server::make_gateway_outbound(4096);
  server::RelaySession session{Uuid::new_v4(), Uuid::new_v4(), outbound};
  session.reports_invocation_activity = true;
  const Uuid connection_id = session.connection_id;
  asio::co_spawn(io, registry.register_session("gw-1", session), asio::detached);
  asio::co_spawn(io, play_gateway(queue, registry, connection_id), asio::detached);
  io.poll();

  std::size_t failed = 0;
  std::int64_t relays = 0;
  for (auto _ : state) {
    std::size_t done = 0;
    for (std::size_t i = 0; i < in_flight; ++i) {
      server::RelayRequest request{"gw-1", Uuid::new_v4(), {}, 30s};
      asio::co_spawn(asio::make_strand(io),
                     server::relay_invocation(registry, std::move(request), runtime::InvocationCancellation{},
                                              std::nullopt, async::SystemClock::instance()),
                     [&](std::exception_ptr error, server::RelayResult result) {
                       if (error || !result) ++failed;
                       ++done;
                     });
    }
    while (done < in_flight) io.run_one();
    relays += static_cast<std::int64_t>(in_flight);
  }
  if (failed != 0) state.SkipWithError("a relay failed");
  state.SetItemsProcessed(relays);
  state.counters["relays_per_s"] = benchmark::Counter(static_cast<double>(relays), benchmark::Counter::kIsRate);
  io.stop();
}
BENCHMARK(BM_RelayDispatch)->Arg(1)->Arg(64);

}  // namespace
