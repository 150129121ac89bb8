// In-process loopback round trips through the networking layer: one keep-alive HTTP request and
// one WebSocket echo, each driven from the benchmark thread.

#include <benchmark/benchmark.h>

#include "common/async/io_runtime.hpp"
#include "common/net/http_client.hpp"
#include "common/net/websocket.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/websocket_peer.hpp"

namespace {

using namespace wexo;

// Ignores the request and gives a constant tiny reply, so the handler adds little to the measured
// trip.
asio::awaitable<net::HttpResponse> fixed(net::HttpRequest) { co_return net::HttpResponse::text(200, "ok"); }

void BM_HttpKeepAliveRoundTrip(benchmark::State& state) {
  wexo::testing::TestIo io;
  auto running = wexo::testing::start_server(io, fixed);
  // Built once outside the loop: a client per iteration could not carry a connection over to the
  // next request.
  net::HttpClient client(io.executor());
  net::HttpClientRequest request;
  request.url = running.url("/");
  for (auto _ : state) {
    auto response = io.run(client.send(request));
    if (!response || response->status != 200) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall-clock time, because waiting on the socket uses little CPU time.
BENCHMARK(BM_HttpKeepAliveRoundTrip)->UseRealTime();

void BM_WebSocketEchoRoundTrip(benchmark::State& state) {
  wexo::testing::TestIo io;
  wexo::testing::ScriptedWebSocketPeer peer(io.executor(), {.script = {wexo::testing::PeerStep::echo_until_close()}});
  // The connection is opened before the loop, which keeps the handshake out of the timings.
  auto socket = io.run(net::connect_websocket(peer.url()));
  if (!socket) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string payload(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    auto sent = io.run(socket->send_text(payload));
    auto echoed = io.run(socket->receive());
    if (!sent || !echoed) state.SkipWithError("echo failed");
  }
  // Counts the payload once per round trip although it travels both ways: 1000 iterations of 64
  // bytes report 64000.
  state.SetBytesProcessed(state.iterations() * state.range(0));
  (void)io.run(socket->close());
}
// 64 bytes fit WebSocket's 7-bit length; 65536 is one past the 16-bit maximum.
BENCHMARK(BM_WebSocketEchoRoundTrip)->Arg(64)->Arg(64 * 1024)->UseRealTime();

}  // namespace
