// A minimal HttpServer that answers every request with a fixed 200, for bench/http_load.sh.
//
//   http_fixed_server [port] [threads]     (binds 127.0.0.1; prints "listening on ..." when ready)
//
// Stops gracefully on SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>

#include <boost/asio/co_spawn.hpp>

#include "common/async/io_runtime.hpp"
#include "common/net/http_server.hpp"

namespace {

wexo::asio::awaitable<wexo::net::HttpResponse> fixed(wexo::net::HttpRequest) {
  co_return wexo::net::HttpResponse::text(200, "ok");
}

}  // namespace

int main(int argc, char** argv) {
  const auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
  const std::size_t threads = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 2;

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // inherited by the io threads

  wexo::async::IoRuntime io(threads);
  io.start();
  auto server = wexo::net::HttpServer::bind(io.executor(), wexo::net::SocketAddress{"127.0.0.1", port}, fixed);
  if (!server) {
    std::fprintf(stderr, "could not bind 127.0.0.1:%u: %s\n", port, server.error().message.c_str());
    return 1;
  }
  std::promise<void> served;
  wexo::asio::co_spawn(io.executor(), server->serve(), [&served](std::exception_ptr, auto) { served.set_value(); });
  std::printf("listening on %s\n", server->local_address().to_string().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop_signals, &signal);
  server->shutdown();
  served.get_future().wait();
  return 0;
}
