#pragma once
// Internal to common/net: one request and its response on a connection of HttpClient. Beast's
// composed operations make this heavy to compile, so it compiles once per stream type, in
// http_round_trip_plain.cpp and http_round_trip_tls.cpp.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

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

// Writes the request and reads the response. `reused`: the connection came from the pool (the
// outcome then says whether the request may be sent again on a new connection). `budget` (may be
// null) is shared with other exchanges: the response's bytes are taken from it as they arrive and
// given back once the response is read; a response that would take it past its limit fails.
template <class Stream>
boost::asio::awaitable<RoundTripOutcome> round_trip(Stream& stream, BeastRequest& request, std::size_t body_cap,
                                                    std::size_t header_cap, bool reused, ByteBudget* budget);

extern template boost::asio::awaitable<RoundTripOutcome> round_trip<PlainStream>(PlainStream&, BeastRequest&,
                                                                                 std::size_t, std::size_t, bool,
                                                                                 ByteBudget*);
extern template boost::asio::awaitable<RoundTripOutcome> round_trip<TlsStream>(TlsStream&, BeastRequest&, std::size_t,
                                                                               std::size_t, bool, ByteBudget*);

template <class Stream>
boost::asio::awaitable<RoundTripOutcome> round_trip(Stream& stream, BeastRequest& request, std::size_t body_cap,
                                                    std::size_t header_cap, bool reused, ByteBudget* budget) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  auto [write_ec, written] = co_await http::async_write(stream, request, use_tuple);
  if (write_ec) {
    co_return RoundTripOutcome{unexpected(NetError{NetErrc::io, "sending the request failed: " + write_ec.message()}),
                               false, reused};
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(body_cap);
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(header_cap, UINT32_MAX)));
  if (request.method() == http::verb::head) parser.skip(true);
  ByteLease lease(budget);
  boost::system::error_code read_ec;
  while (!parser.is_done()) {
    std::size_t read = 0;
    std::tie(read_ec, read) = co_await http::async_read_some(stream, buffer, parser, use_tuple);
    if (read_ec) break;
    if (!lease.grow_to(buffer.size() + (parser.is_header_done() ? parser.get().body().size() : 0))) {
      co_return RoundTripOutcome{
          unexpected(NetError{NetErrc::over_budget, "the responses being read exceed the budget of " +
                                                        std::to_string(budget->limit()) + " bytes"})};
    }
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
    co_return RoundTripOutcome{unexpected(std::move(error)), false,
                               reused && nothing && is_idempotent(request.method_string())};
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
