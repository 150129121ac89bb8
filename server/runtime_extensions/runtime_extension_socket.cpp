#include "server/runtime_extensions/runtime_extension_socket.hpp"

#include <algorithm>
#include <string_view>

namespace wexo::server::runtime_extensions {
namespace {

// A byte that would break or smuggle a header line: controls other than tab, and DEL.
bool is_unsafe_header_value(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

}  // namespace

asio::awaitable<Result<net::WebSocket, std::string>> connect_runtime_extension_socket(
    const gateway::RuntimeExtension& extension, const RuntimeCallContext& context, std::chrono::milliseconds timeout,
    async::Clock* clock) {
  auto address = extension.websocket_url();
  if (!address) co_return unexpected(std::move(address).error());

  net::WebSocketClientOptions options;
  const net::HttpHeaders headers = runtime_extension_headers(extension, context);
  for (const auto& [name, value] : headers) {
    if (is_unsafe_header_value(value)) {
      if (name == "authorization") co_return unexpected(std::string("runtime extension credential is invalid"));
      co_return unexpected("runtime extension " + name + " header is invalid");
    }
    options.headers.add(name, value);
  }
  // The request timeout bounds the whole opening: a stalled extension must not hold the caller.
  options.handshake_timeout = timeout;
  options.clock = clock;
  options.socket.report_pings = true;
  auto connecting = net::connect_websocket(address->serialize(), std::move(options));
  auto connected = co_await std::move(connecting);
  if (!connected) co_return unexpected("runtime extension WebSocket connection failed: " + connected.error().message);
  co_return std::move(connected).value();
}

}  // namespace wexo::server::runtime_extensions
