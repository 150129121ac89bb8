#pragma once
// Internal to common/net: one request and its response on a connection of HttpClient. Beast's
// composed operations make this heavy to compile, so it compiles once per stream type, in
// http_round_trip_plain.cpp and http_round_trip_tls.cpp.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "common/net/byte_budget.hpp"
#include "common/net/detail/streams.hpp"
#include "common/net/http_message.hpp"
#include "common/net/net_error.hpp"
#include "common/result.hpp"

namespace wexo::net::detail {

inline bool is_idempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS" ||
         method == "TRACE";
}

struct RoundTripOutcome {
  Result<HttpResponse, NetError> result;
  bool reusable = false;
  bool retryable = false;  // failed before the server could have acted on the request
};

// A request as it goes on the wire: its head (request line and fields, ending with the empty line)
// and its body, written together.
struct OutgoingRequest {
  std::string method;
  std::string head;
  std::string body;
};

// Writes the request and reads the response. `reused`: the connection came from the pool (the
// outcome then says whether the request may be sent again on a new connection). `budget` (may be
// null) is shared with other exchanges: the response's bytes are taken from it as they arrive and
// given back once the response is read; a response that would take it past its limit fails.
template <class Stream>
boost::asio::awaitable<RoundTripOutcome> round_trip(Stream& stream, OutgoingRequest& request, std::size_t body_cap,
                                                    std::size_t header_cap, bool reused, ByteBudget* budget);

extern template boost::asio::awaitable<RoundTripOutcome> round_trip<PlainStream>(PlainStream&, OutgoingRequest&,
                                                                                 std::size_t, std::size_t, bool,
                                                                                 ByteBudget*);
extern template boost::asio::awaitable<RoundTripOutcome> round_trip<TlsStream>(TlsStream&, OutgoingRequest&,
                                                                               std::size_t, std::size_t, bool,
                                                                               ByteBudget*);

// What the exchange reads and writes on: the socket itself over plain TCP (no layer of
// beast::tcp_stream in between; the client's deadlines close the socket), the TLS stream otherwise.
template <class Stream>
auto& transport_of(Stream& stream) {
  if constexpr (is_tls_stream<Stream>) {
    return stream;
  } else {
    return stream.socket();
  }
}

// Writes the head and body in one gathered write. Over plain TCP the socket is offered them on the
// spot first; only what it does not take is waited for.
template <class Stream>
boost::asio::awaitable<boost::system::error_code> write_request(Stream& stream, const OutgoingRequest& request) {
  namespace asio = boost::asio;
  std::array<asio::const_buffer, 2> parts{asio::buffer(request.head), asio::buffer(request.body)};
  if constexpr (!is_tls_stream<Stream>) {
    auto& socket = stream.socket();
    boost::system::error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    if (!ec) {
      std::size_t written = socket.write_some(parts, ec);
      if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
      for (auto& part : parts) {
        const std::size_t taken = std::min(written, part.size());
        part += taken;
        written -= taken;
      }
      if (parts[0].size() == 0 && parts[1].size() == 0) co_return boost::system::error_code{};
    }
  }
  auto [ec, n] = co_await asio::async_write(transport_of(stream), parts, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

template <class Stream>
boost::asio::awaitable<RoundTripOutcome> round_trip(Stream& stream, OutgoingRequest& request, std::size_t body_cap,
                                                    std::size_t header_cap, bool reused, ByteBudget* budget) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  auto writing = write_request(stream, request);
  const boost::system::error_code write_ec = co_await std::move(writing);
  if (write_ec) {
    co_return RoundTripOutcome{unexpected(NetError{NetErrc::io, "sending the request failed: " + write_ec.message()}),
                               false, reused};
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(body_cap);
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(header_cap, UINT32_MAX)));
  parser.eager(true);
  if (request.method == "HEAD") parser.skip(true);
  ByteLease lease(budget);
  // Reads and parses until the response is whole: the bytes held (those read and not yet parsed,
  // and the body parsed so far) are taken from the budget after each read.
  boost::system::error_code read_ec;
  for (;;) {
    const std::size_t size = beast::read_size(buffer, 65536);
    if (size == 0) {
      read_ec = http::error::buffer_overflow;
      break;
    }
    auto [ec, n] = co_await transport_of(stream).async_read_some(buffer.prepare(size), use_tuple);
    buffer.commit(n);
    if (ec == asio::error::eof) {
      if (parser.got_some()) {
        parser.put_eof(read_ec);  // done, or partial_message
      } else {
        read_ec = http::error::end_of_stream;
      }
      break;
    }
    if (ec) {
      read_ec = ec;
      break;
    }
    for (;;) {
      const std::size_t used = parser.put(buffer.data(), read_ec);
      buffer.consume(used);
      if (read_ec || parser.is_done() || used == 0 || buffer.size() == 0) break;
    }
    if (read_ec == http::error::need_more) read_ec = {};
    if (read_ec) break;
    if (!lease.grow_to(buffer.size() + (parser.is_header_done() ? parser.get().body().size() : 0))) {
      co_return RoundTripOutcome{
          unexpected(NetError{NetErrc::over_budget, "the responses being read exceed the budget of " +
                                                        std::to_string(budget->limit()) + " bytes"})};
    }
    if (parser.is_done()) break;
  }
  if (read_ec == http::error::body_limit) {
    co_return RoundTripOutcome{unexpected(
        NetError{NetErrc::too_large, "the response body exceeds the limit of " + std::to_string(body_cap) + " bytes"})};
  }
  if (read_ec == http::error::header_limit) {
    co_return RoundTripOutcome{unexpected(NetError{NetErrc::too_large, "the response header exceeds the limit of " +
                                                                           std::to_string(header_cap) + " bytes"})};
  }
  if (read_ec) {
    const bool nothing = !parser.got_some();
    const bool closed = read_ec == http::error::end_of_stream || read_ec == asio::error::eof ||
                        read_ec == asio::error::connection_reset || read_ec == asio::ssl::error::stream_truncated;
    NetError error{closed ? NetErrc::closed : NetErrc::io, "reading the response failed: " + read_ec.message()};
    if (closed && nothing) error.message = "the server closed the connection without a response";
    co_return RoundTripOutcome{unexpected(std::move(error)), false, reused && nothing && is_idempotent(request.method)};
  }
  auto message = parser.release();
  HttpResponse response;
  response.status = static_cast<int>(message.result_int());
  response.headers = detail::to_headers(message.base());
  response.body = std::move(message.body());
  const bool reusable = message.keep_alive() && buffer.size() == 0;
  co_return RoundTripOutcome{std::move(response), reusable, false};
}

}  // namespace wexo::net::detail
