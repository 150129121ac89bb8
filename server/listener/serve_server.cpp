#include "server/listener/serve_server.hpp"

#include <algorithm>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/async/blocking.hpp"
#include "common/async/oneshot.hpp"
#include "common/log/log.hpp"
#include "common/net/http_server.hpp"
#include "common/platform/descriptor_limit.hpp"
#include "server/console/runtime_dispatch.hpp"
#include "server/router/service.hpp"

namespace wexo::server {

namespace {

using Served = Result<void, net::NetError>;

asio::awaitable<void> serve_into(std::shared_ptr<net::HttpServer> server, async::OneShot<Served>::Sender done) {
  Served served = co_await server->serve();
  done.send(std::move(served));
}

// Serves until the server ends by itself or the signal completes; then orders the shutdown and
// waits for the drain. `stopped` tells which.
asio::awaitable<Served> serve_until(std::shared_ptr<net::HttpServer> server, asio::awaitable<void> shutdown_signal,
                                    bool& stopped) {
  using namespace asio::experimental::awaitable_operators;
  auto [done_tx, done_rx] = async::OneShot<Served>::make();
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, serve_into(server, std::move(done_tx)), asio::detached);
  auto either = std::move(shutdown_signal) || done_rx.receive();
  auto first = co_await std::move(either);
  if (first.index() == 1) {
    stopped = false;
    std::optional<Served> served = std::get<1>(std::move(first));
    co_return served ? std::move(*served)
                     : Served(unexpected(net::NetError{net::NetErrc::io, "the server task ended"}));
  }
  stopped = true;
  server->shutdown();
  std::optional<Served> served = co_await done_rx.receive();
  co_return served ? std::move(*served) : Served(unexpected(net::NetError{net::NetErrc::io, "the server task ended"}));
}

// The connection cap: the setting, but at most half the descriptors (the soft limit, raised to the
// hard one first), so every connection can hold one upstream exchange beside the database's.
std::size_t connection_cap(const ServerConfig& config) {
  const std::uint64_t descriptors = raise_descriptor_limit();
  const std::uint64_t cap =
      std::min<std::uint64_t>(config.max_connections, std::max<std::uint64_t>(descriptors / 2, 1));
  if (cap < config.max_connections) {
    log::server().warn("WEXO_MAX_CONNECTIONS is {} but the descriptor limit {} allows {} connections",
                       config.max_connections, descriptors, cap);
  }
  return static_cast<std::size_t>(cap);
}

net::HttpServerOptions http_options(const ListenerOptions& options, const ServerConfig& config) {
  net::HttpServerOptions http;
  http.max_connections = connection_cap(config);
  http.body_budget = std::make_shared<net::ByteBudget>(std::size_t{config.request_body_budget_mb} * 1024 * 1024);
  http.body_limit = router::kDefaultBodyLimit;
  http.tls_shutdown_grace = std::chrono::seconds(5);
  http.clock = options.clock;
  return http;
}

}  // namespace

asio::awaitable<Result<void, std::string>> serve_server(AppState state, SocketAddress address,
                                                        asio::awaitable<void> shutdown_signal,
                                                        ListenerOptions options) {
  auto executor = co_await asio::this_coro::executor;
  const std::string addr = address.to_string();
  std::optional<net::ServerTls> tls;
  if (const auto& files = state.config->generated_tls) {
    const std::string certificate = files->certificate_pem.string();
    const std::string key = files->private_key_pem.string();
    auto loaded = co_await async::run_blocking([&] { return net::ServerTls::load_pem_files(certificate, key); });
    if (!loaded) co_return unexpected("server TLS certificate could not be loaded: " + loaded.error());
    tls = std::move(loaded).value();
  }

  auto router = std::make_shared<const router::Router>(options.routes(state));
  // The Console's runtime API calls are dispatched to this router in process.
  if (state.runtime_dispatch) state.runtime_dispatch->set_router(router);
  const bool https = tls.has_value();
  if (https) log::server().info("wexo server listening with TLS addr={}", addr);
  const net::SocketAddress listen{address.address.to_string(), address.port};
  net::HttpServerOptions http = http_options(options, *state.config);
  http.head_check = router::router_head_check(router);
  auto bound = net::HttpServer::bind(executor, listen, router::router_service(std::move(router)), std::move(http),
                                     std::move(tls));
  if (!bound) {
    if (https) co_return unexpected("HTTPS server failed: " + bound.error().message);
    co_return unexpected("could not bind " + addr + ": " + bound.error().message);
  }
  if (!https) log::server().info("wexo server listening addr={}", addr);

  auto server = std::make_shared<net::HttpServer>(std::move(bound).value());
  bool stopped = false;
  auto serving = serve_until(server, std::move(shutdown_signal), stopped);
  Served served = co_await std::move(serving);
  if (served) co_return Result<void, std::string>();
  if (!https) co_return unexpected("http server failed: " + served.error().message);
  if (stopped) co_return unexpected("HTTPS server failed during shutdown: " + served.error().message);
  co_return unexpected("HTTPS server failed: " + served.error().message);
}

}  // namespace wexo::server
