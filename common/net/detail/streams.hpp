#pragma once
// Internal to common/net: the transport stream types and small helpers over them.

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <iterator>

#include "common/net/http_headers.hpp"

namespace wexo::net::detail {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::asio::ssl::stream<boost::beast::tcp_stream>;

template <class Stream>
constexpr bool is_tls_stream = std::is_same_v<Stream, TlsStream>;

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;
using BeastResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Copies every field of a Beast header into plain headers, in order.
template <class Fields>
HttpHeaders to_headers(const Fields& fields) {
  HttpHeaders headers;
  headers.reserve(static_cast<std::size_t>(std::distance(fields.begin(), fields.end())));
  for (const auto& field : fields) headers.add(std::string(field.name_string()), std::string(field.value()));
  return headers;
}

// Hop-by-hop and framing fields that the transport sets itself and callers may not.
bool is_framing_header(std::string_view name);

}  // namespace wexo::net::detail
