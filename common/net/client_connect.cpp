/*
 * Turns a URL into a checked endpoint, then opens a plain or TLS stream to it. The connection runs
 * as one coroutine through name lookup, address check, TCP connect and, for TLS, the handshake.
 * Before each network wait, the deadlines are given an action that cancels or closes the object in
 * use; after it, expiry is tested ahead of the step's own error, because an interrupted step also
 * reports an error.
 */
#include "common/net/detail/client_connect.hpp"
#include "common/net/detail/use_tuple.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include "common/net/detail/tls_context.hpp"
#include "common/net/detail/tls_session_cache.hpp"
#include "common/net/provider_address_policy.hpp"

namespace wexo::net::detail {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

NetError invalid_url(std::string reason) { return NetError{NetErrc::invalid_argument, "invalid URL: " + reason}; }

}  // namespace

Result<ClientEndpoint, NetError> parse_client_url(std::string_view text, bool websocket) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return unexpected(invalid_url(parsed.error().message()));
  const auto& url = *parsed;
  ClientEndpoint endpoint;
  const auto scheme = url.scheme();
  const std::string_view plain = websocket ? "ws" : "http";
  const std::string_view secure = websocket ? "wss" : "https";
  if (scheme == secure) {
    endpoint.tls = true;
  } else if (scheme != plain) {
    return unexpected(invalid_url("unsupported scheme " + std::string(scheme)));
  }
  if (url.has_userinfo()) return unexpected(invalid_url("credentials in the URL are not supported"));
  switch (url.host_type()) {
    // IP hosts are kept without brackets, the form the resolver takes; brackets are added below
    // only for the header and origin.
    case boost::urls::host_type::ipv4: endpoint.host = url.host_ipv4_address().to_string(); break;
    case boost::urls::host_type::ipv6: endpoint.host = url.host_ipv6_address().to_string(); break;
    case boost::urls::host_type::name: endpoint.host = url.host(); break;
    default: return unexpected(invalid_url("unsupported host"));
  }
  if (endpoint.host.empty()) return unexpected(invalid_url("missing host"));
  // `url.host()` decodes percent escapes, so a name can contain bytes the URL text did not show.
  // Refusing these keeps line breaks out of the host header. The explicit length 5 is needed
  // because the set contains a NUL.
  if (endpoint.host.find_first_of(std::string_view("\r\n\0 /", 5)) != std::string::npos) {
    return unexpected(invalid_url("invalid host"));
  }
  const std::uint16_t default_port = endpoint.tls ? 443 : 80;
  endpoint.port = url.has_port() ? url.port_number() : default_port;
  // `port_number()` gives 0 for an empty port or one too large for 16 bits, so "host:" and
  // "host:99999" are refused here as well as "host:0".
  if (url.has_port() && endpoint.port == 0) return unexpected(invalid_url("invalid port"));
  const std::string bracketed =
      url.host_type() == boost::urls::host_type::ipv6 ? "[" + endpoint.host + "]" : endpoint.host;
  endpoint.host_header = endpoint.port == default_port ? bracketed : bracketed + ":" + std::to_string(endpoint.port);
  // The encoded forms keep escapes as written in the URL. A fragment is not copied.
  endpoint.target = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) endpoint.target += "?" + std::string(url.encoded_query());
  endpoint.origin =
      std::string(endpoint.tls ? secure : plain) + "://" + bracketed + ":" + std::to_string(endpoint.port);
  return endpoint;
}

asio::awaitable<Result<AnyStream, NetError>> connect_stream(const ClientEndpoint& endpoint,
                                                            const std::optional<PinnedCertificate>& pinned,
                                                            async::Clock& clock,
                                                            std::chrono::milliseconds connect_timeout, Deadline* total,
                                                            const ProviderAddressPolicy* policy) {
  auto executor = co_await asio::this_coro::executor;
  // The caller's deadline must not keep an action that points into this frame.
  struct ClearTotal {
    Deadline* total;
    // Runs on every exit, early `co_return` included.
    ~ClearTotal() {
      if (total) total->on_expiry(nullptr);
    }
  } clear_total{total};
  std::shared_ptr<asio::ssl::context> context;
  // Done first, so a context that cannot be built ends the call before any network traffic.
  if (endpoint.tls) {
    auto built = client_tls_context(pinned);
    if (!built) co_return unexpected(std::move(built).error());
    context = std::move(built).value();
  }
  // One time limit covers lookup, connect and handshake together; it does not restart between
  // steps.
  Deadline connect_deadline(executor, clock, connect_timeout);
  auto timed_out = [&] { return connect_deadline.expired() || (total && total->expired()); };
  // Both deadlines get the same action, so whichever expires first interrupts the current step.
  auto interrupt = [&](std::function<void()> action) {
    connect_deadline.on_expiry(action);
    if (total) total->on_expiry(action);
  };
  auto timeout_error = [&] {
    return connect_deadline.expired()
               ? NetError{NetErrc::timed_out, "connecting to " + endpoint.host_header + " timed out"}
               : NetError{NetErrc::timed_out, "the request timed out"};
  };

  tcp::resolver resolver(executor);
  interrupt([&resolver] { resolver.cancel(); });
  auto [resolve_ec, results] = co_await resolver.async_resolve(endpoint.host, std::to_string(endpoint.port), use_tuple);
  if (timed_out()) co_return unexpected(timeout_error());
  if (resolve_ec) {
    co_return unexpected(
        NetError{NetErrc::resolve_failed, "could not resolve " + endpoint.host + ": " + resolve_ec.message()});
  }
  if (policy != nullptr) {
    // One refused address refuses the whole host, since the connect below may try any entry. It
    // uses these same results rather than looking the name up again, so the addresses checked are
    // the ones reached.
    for (const auto& entry : results) {
      if (auto allowed = check_provider_address(entry.endpoint().address(), *policy); !allowed) {
        co_return unexpected(NetError{NetErrc::connect_failed, std::move(allowed).error()});
      }
    }
  }

  PlainStream tcp_stream(executor);
  interrupt([&tcp_stream] { tcp_stream.close(); });
  auto [connect_ec, connected] = co_await asio::async_connect(tcp_stream.socket(), results, use_tuple);
  if (timed_out()) co_return unexpected(timeout_error());
  if (connect_ec) {
    co_return unexpected(NetError{NetErrc::connect_failed,
                                  "could not connect to " + endpoint.host_header + ": " + connect_ec.message()});
  }
  boost::system::error_code ignored;
  // Sends small writes without waiting to combine them. The connection works without the option,
  // so a failure to set it is ignored.
  tcp_stream.socket().set_option(tcp::no_delay(true), ignored);
  if (!endpoint.tls) {
    co_return AnyStream(std::in_place_type<PlainStream>, std::move(tcp_stream));
  }

  TlsStream tls_stream(std::move(tcp_stream), *context);
  // This and the session to resume must be set before the handshake starts, as its first message
  // depends on them.
  if (auto prepared = prepare_client_connection(tls_stream.native_handle(), endpoint.host); !prepared) {
    co_return unexpected(std::move(prepared).error());
  }
  resume_client_session(tls_stream.native_handle(), endpoint.origin);
  // The socket has moved into `tls_stream`, so an expiry must now close it through that stream's
  // lowest layer instead of `tcp_stream`.
  interrupt([&tls_stream] { boost::beast::get_lowest_layer(tls_stream).close(); });
  auto [handshake_ec] = co_await tls_stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (timed_out()) co_return unexpected(timeout_error());
  if (handshake_ec) {
    co_return unexpected(
        NetError{NetErrc::tls_failed, describe_handshake_failure(handshake_ec, tls_stream.native_handle())});
  }
  co_return AnyStream(std::in_place_type<TlsStream>, std::move(tls_stream));
}

}  // namespace wexo::net::detail
