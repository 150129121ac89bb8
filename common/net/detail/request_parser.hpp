#pragma once
// Internal to common/net: the server's HTTP/1.1 request parser. Beast reads the syntax (request
// line, fields, Content-Length or chunked body, limits); the parts go straight into an HttpRequest,
// without a Beast message in between. Cheap to build: one per request.

#include <cstddef>
#include <cstdint>

#include <boost/beast/http/basic_parser.hpp>

#include "common/net/byte_budget.hpp"
#include "common/net/detail/streams.hpp"
#include "common/net/http_message.hpp"

namespace wexo::net::detail {

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // Fills `request` (which must outlive the parser): method, target, version, headers and body.
  explicit RequestParser(HttpRequest& request) : request_(request) {}

  boost::beast::http::verb method() const { return method_; }
  // The body's bytes parsed so far.
  std::size_t body_size() const { return request_.body.size(); }

  // The request as a Beast message without its body, for the WebSocket handshake.
  BeastRequest beast_header() const;

  // True once a Transfer-Encoding field named a coding other than "chunked": the body's framing is
  // unknown, so the head fails to parse (bad_transfer_encoding) and the request must be answered
  // 501 and the connection closed; reading on would serve the body's bytes as further requests.
  bool unknown_transfer_coding() const { return unknown_transfer_coding_; }

  // The body's bytes are taken from `lease` as they arrive (none: no budget). When it cannot give
  // more, the body fails to parse (not_enough_memory) and over_budget() is true.
  void body_lease(ByteLease* lease) { lease_ = lease; }
  bool over_budget() const { return over_budget_; }

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;
  using verb = boost::beast::http::verb;
  using field = boost::beast::http::field;

  void on_request_impl(verb method, string_view method_str, string_view target, int version, error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(field, string_view name, string_view value, error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code&) override;
  std::size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  HttpRequest& request_;
  verb method_ = verb::unknown;
  bool unknown_transfer_coding_ = false;
  ByteLease* lease_ = nullptr;
  bool over_budget_ = false;

  bool take(std::size_t more, error_code& ec);
};

}  // namespace wexo::net::detail
