/*
 * Binds an HttpServer, starts its serve() on the TestIo and hands back the server together with
 * the future of that call. The future carries serve()'s own result, so a test can check how
 * serving ended. The address helpers ask the bound server and therefore report its real port.
 */
#pragma once
// An HttpServer bound on 127.0.0.1 and serving on a TestIo, for tests.

#include <future>
#include <optional>
#include <stdexcept>

#include "common/net/http_server.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::testing {

struct RunningServer {
  net::HttpServer server;
  std::future<Result<void, net::NetError>> served;  // ready once serve() returned

  std::string url(std::string_view path = "/") const {
    return std::string(server.is_tls() ? "https://" : "http://") + server.local_address().to_string() +
           std::string(path);
  }
  std::uint16_t port() const { return server.local_address().port; }
};

inline RunningServer start_server(TestIo& io, net::HttpHandler handler, net::HttpServerOptions options = {},
                                  std::optional<net::ServerTls> tls = std::nullopt) {
  // Port 0 lets the system pick a free port, so servers in parallel tests do not collide.
  auto bound = net::HttpServer::bind(io.executor(), net::SocketAddress{"127.0.0.1", 0}, std::move(handler), options,
                                     std::move(tls));
  if (!bound) throw std::runtime_error("bind failed: " + bound.error().message);
  // serve() is called before the server moves into the result, so the running work must not depend
  // on the address of `bound`.
  auto served = io.spawn(bound->serve());
  return RunningServer{std::move(bound).value(), std::move(served)};
}

}  // namespace wexo::testing
