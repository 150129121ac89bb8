#include "server/listener/serve_server.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/async/blocking.hpp"
#include "common/async/io_runtime.hpp"
#include "common/async/oneshot.hpp"
#include "common/log/log.hpp"
#include "common/net/http_server.hpp"
#include "common/platform/descriptor_limit.hpp"
#include "server/api/invocation/trace_completion_retry.hpp"
#include "server/auth/token_digest.hpp"
#include "server/console/runtime_dispatch.hpp"
#include "server/router/service.hpp"
#include "server/settings/bound_port.hpp"

namespace wexo::server {

namespace {

using Served = Result<void, net::NetError>;

struct RouterSlot {
  net::HttpHandler service;
  net::HttpHeadCheck head_check;
  net::HttpHeadFilter head_filter;  // none (before serving starts): every head is checked
};

// A listen address with port 0 was given `port`: the settings and the Server's URL name it from now
// on, so the links, origin checks and gateway addresses the routes derive reach this listener.
void bind_state_to_port(AppState& state, std::uint16_t port) {
  state.config = std::make_shared<const ServerConfig>(with_bound_port(*state.config, port));
  if (state.tls_identity) {
    ServerTlsIdentity identity = *state.tls_identity;
    identity.server_url = address_with_bound_port(identity.server_url, port);
    state.tls_identity = std::make_shared<const ServerTlsIdentity>(std::move(identity));
  }
}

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

// One holder's share of the request-body budget: an eighth of it, so that no fewer than eight
// callers hold it all, but never less than the largest body a route reads, so every caller can
// still send one.
constexpr std::size_t kBodyBudgetShares = 8;
// A body still arriving 10 s after it began must bring 16 KiB a second (128 kbit/s, below any link a
// caller uploads megabytes over) in every 5 s, or it is cut with 408: a caller cannot hold its share
// of the budget for the io timeout by withholding the last bytes of its bodies.
constexpr std::size_t kBodyMinRate = 16 * 1024;
constexpr std::chrono::seconds kBodyGrace{10};
constexpr std::chrono::seconds kBodyRateWindow{5};

// The holder of a body in the budget's shares: the bearer token the request presents (an App key, a
// gateway's device token, the admin key, a deployment credential); none: the connection alone.
std::string body_holder(const net::HttpRequest& head) {
  std::optional<std::string> token = auth::authorization_token(head.headers);
  return token ? "bearer " + *token : std::string();
}

net::HttpServerOptions http_options(const ListenerOptions& options, const ServerConfig& config) {
  net::HttpServerOptions http;
  http.max_connections = connection_cap(config);
  const std::size_t budget = std::size_t{config.request_body_budget_mb} * 1024 * 1024;
  const std::size_t share = std::min(budget, std::max(budget / kBodyBudgetShares, router::kDefaultBodyLimit));
  http.body_budget = std::make_shared<net::ByteBudget>(budget, share);
  http.body_holder = &body_holder;
  http.body_min_rate = kBodyMinRate;
  http.body_grace = kBodyGrace;
  http.body_rate_window = kBodyRateWindow;
  http.body_limit = router::kDefaultBodyLimit;
  http.tls_shutdown_grace = std::chrono::seconds(5);
  http.clock = options.clock;
  return http;
}

}  // namespace

struct ServerListener::Bound {
  std::shared_ptr<net::HttpServer> server;
  std::shared_ptr<RouterSlot> routed;
  SocketAddress address;  // the port bound
  bool https = false;
  bool any_port = false;  // bound for a listen port of 0
};

ServerListener::ServerListener(std::shared_ptr<Bound> bound) : bound_(std::move(bound)) {}

SocketAddress ServerListener::address() const { return bound_->address; }

asio::awaitable<Result<ServerListener, std::string>> bind_server_listener(const ServerConfig& config,
                                                                          SocketAddress address,
                                                                          ListenerOptions options) {
  auto executor = co_await asio::this_coro::executor;
  const std::string addr = address.to_string();
  std::optional<net::ServerTls> tls;
  if (const auto& files = config.generated_tls) {
    const std::string certificate = files->certificate_pem.string();
    const std::string key = files->private_key_pem.string();
    auto loaded = co_await async::run_blocking([&] { return net::ServerTls::load_pem_files(certificate, key); });
    if (!loaded) co_return unexpected("server TLS certificate could not be loaded: " + loaded.error());
    tls = std::move(loaded).value();
  }

  auto bound = std::make_shared<ServerListener::Bound>();
  bound->https = tls.has_value();
  bound->any_port = address.port == 0;
  bound->routed = std::make_shared<RouterSlot>();
  const net::SocketAddress listen{address.address.to_string(), address.port};
  net::HttpServerOptions http = http_options(options, config);
  // The router is built when serving starts; the server calls no handler before serve().
  http.head_check = [routed = bound->routed](net::HttpRequest head) { return routed->head_check(std::move(head)); };
  http.head_filter = [routed = bound->routed](const net::HttpRequest& head) -> std::optional<std::size_t> {
    if (!routed->head_filter) return 0;
    return routed->head_filter(head);
  };
  // With an io_context per io thread, the connections are spread over all of them.
  http.connection_executors = async::io_thread_executors(executor);
  auto server = net::HttpServer::bind(
      executor, listen,
      [routed = bound->routed](net::HttpRequest request) { return routed->service(std::move(request)); },
      std::move(http), std::move(tls));
  if (!server) {
    if (!bound->https) co_return unexpected("could not bind " + addr + ": " + server.error().message);
    log::server().info("wexo server listening with TLS addr={}", addr);
    co_return unexpected("HTTPS server failed: " + server.error().message);
  }
  bound->address = address;
  bound->address.port = server->local_address().port;
  bound->server = std::make_shared<net::HttpServer>(std::move(server).value());
  co_return ServerListener(std::move(bound));
}

asio::awaitable<Result<void, std::string>> serve_server_on(AppState state, ServerListener listener,
                                                           asio::awaitable<void> shutdown_signal,
                                                           ListenerOptions options) {
  const ServerListener::Bound& bound = *listener.bound_;
  if (bound.any_port) bind_state_to_port(state, bound.address.port);
  auto router = std::make_shared<const router::Router>(options.routes(state));
  // The Console's runtime API calls are dispatched to this router in process.
  if (state.runtime_dispatch) state.runtime_dispatch->set_router(router);
  bound.routed->head_check = router::router_head_check(router);
  bound.routed->head_filter = router::router_head_filter(router);
  bound.routed->service = router::router_service(std::move(router));
  const std::string addr = bound.address.to_string();
  if (bound.https) {
    log::server().info("wexo server listening with TLS addr={}", addr);
  } else {
    log::server().info("wexo server listening addr={}", addr);
  }
  if (options.on_bound) options.on_bound(bound.address);

  bool stopped = false;
  auto serving = serve_until(bound.server, std::move(shutdown_signal), stopped);
  Served served = co_await std::move(serving);
  auto settling = api::settle_trace_completions_at_stop(state.database, state.unstored_completions.get());
  co_await std::move(settling);
  if (served) co_return Result<void, std::string>();
  if (!bound.https) co_return unexpected("http server failed: " + served.error().message);
  if (stopped) co_return unexpected("HTTPS server failed during shutdown: " + served.error().message);
  co_return unexpected("HTTPS server failed: " + served.error().message);
}

asio::awaitable<Result<void, std::string>> serve_server(AppState state, SocketAddress address,
                                                        asio::awaitable<void> shutdown_signal,
                                                        ListenerOptions options) {
  auto binding = bind_server_listener(*state.config, address, options);
  auto listener = co_await std::move(binding);
  if (!listener) co_return unexpected(std::move(listener).error());
  auto serving =
      serve_server_on(std::move(state), std::move(listener).value(), std::move(shutdown_signal), std::move(options));
  co_return co_await std::move(serving);
}

}  // namespace wexo::server
