#include "common/net/http_client.hpp"

#include <sys/socket.h>

#include <deque>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "common/json/writer.hpp"
#include "common/net/detail/client_connect.hpp"

namespace wexo::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using detail::AnyStream;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

bool is_idempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS" ||
         method == "TRACE";
}

bool is_client_managed(std::string_view name) {
  return equals_ignore_case(name, "host") || detail::is_framing_header(name);
}

// A pooled connection the server has closed (or sent unexpected bytes on) is not reused.
bool looks_alive(AnyStream& stream) {
  auto& socket = detail::lowest_layer(stream).socket();
  if (!socket.is_open()) return false;
  char byte;
  const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

struct Outcome {
  Result<HttpResponse, NetError> result;
  bool reusable = false;
  bool retryable = false;  // failed before the server could have acted on the request
};

template <class Stream>
asio::awaitable<Outcome> round_trip(Stream& stream, detail::BeastRequest& request, std::size_t body_cap,
                                    std::size_t header_cap, bool reused) {
  auto [write_ec, written] = co_await http::async_write(stream, request, use_tuple);
  if (write_ec) {
    co_return Outcome{unexpected(NetError{NetErrc::io, "sending the request failed: " + write_ec.message()}), false, reused};
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(body_cap);
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(header_cap, UINT32_MAX)));
  if (request.method() == http::verb::head) parser.skip(true);
  auto [read_ec, read] = co_await http::async_read(stream, buffer, parser, use_tuple);
  if (read_ec == http::error::body_limit) {
    co_return Outcome{unexpected(NetError{NetErrc::too_large, "the response body exceeds the limit of " + std::to_string(body_cap) + " bytes"})};
  }
  if (read_ec == http::error::header_limit) {
    co_return Outcome{unexpected(NetError{NetErrc::too_large, "the response header exceeds the limit of " + std::to_string(header_cap) + " bytes"})};
  }
  if (read_ec) {
    const bool nothing = !parser.got_some();
    const bool closed = read_ec == http::error::end_of_stream || read_ec == asio::error::eof ||
                        read_ec == asio::error::connection_reset || read_ec == asio::ssl::error::stream_truncated;
    NetError error{closed ? NetErrc::closed : NetErrc::io, "reading the response failed: " + read_ec.message()};
    if (closed && nothing) error.message = "the server closed the connection without a response";
    co_return Outcome{unexpected(std::move(error)), false, reused && nothing && is_idempotent(request.method_string())};
  }
  auto message = parser.release();
  HttpResponse response;
  response.status = static_cast<int>(message.result_int());
  response.headers = detail::to_headers(message.base());
  response.body = std::move(message.body());
  const bool reusable = message.keep_alive() && buffer.size() == 0;
  co_return Outcome{std::move(response), reusable, false};
}

}  // namespace

struct HttpClient::Pool {
  struct Idle {
    std::unique_ptr<AnyStream> stream;
    std::chrono::steady_clock::time_point since;
  };

  Pool(asio::any_io_executor e, HttpClientOptions o) : executor(std::move(e)), options(std::move(o)) {}

  std::unique_ptr<AnyStream> take(const std::string& origin) {
    std::lock_guard lock(mutex);
    auto found = idle.find(origin);
    if (found == idle.end()) return nullptr;
    auto& queue = found->second;
    const auto oldest_allowed = std::chrono::steady_clock::now() - options.idle_timeout;
    while (!queue.empty()) {
      Idle entry = std::move(queue.back());
      queue.pop_back();
      if (entry.since >= oldest_allowed && looks_alive(*entry.stream)) return std::move(entry.stream);
    }
    return nullptr;
  }

  void give_back(const std::string& origin, std::unique_ptr<AnyStream> stream) {
    std::lock_guard lock(mutex);
    auto& queue = idle[origin];
    queue.push_back(Idle{std::move(stream), std::chrono::steady_clock::now()});
    while (queue.size() > options.max_idle_per_origin) queue.pop_front();
  }

  asio::awaitable<Result<HttpResponse, NetError>> exchange(HttpClientRequest request, detail::ClientEndpoint endpoint);

  asio::any_io_executor executor;
  HttpClientOptions options;
  mutable std::mutex mutex;
  std::map<std::string, std::deque<Idle>> idle;
};

asio::awaitable<Result<HttpResponse, NetError>> HttpClient::Pool::exchange(HttpClientRequest request,
                                                                           detail::ClientEndpoint endpoint) {
  detail::BeastRequest message;
  message.method_string(request.method);
  message.target(endpoint.target);
  message.version(11);
  message.set(http::field::host, endpoint.host_header);
  for (const auto& [name, value] : request.headers) {
    if (!is_client_managed(name)) message.insert(name, value);
  }
  message.body() = std::move(request.body);
  message.keep_alive(true);
  message.prepare_payload();

  const auto total_timeout = request.total_timeout.value_or(options.total_timeout);
  const auto body_cap = request.max_response_body.value_or(options.max_response_body);
  auto& clock = detail::clock_or_system(options.clock);
  detail::Deadline total(co_await asio::this_coro::executor, clock, total_timeout);
  const NetError timed_out{NetErrc::timed_out, "the request timed out after " + std::to_string(total_timeout.count()) + " ms"};
  for (int attempt = 0;; ++attempt) {
    auto stream = take(endpoint.origin);
    const bool reused = stream != nullptr;
    if (!stream) {
      auto connected = co_await detail::connect_stream(endpoint, options.pinned_certificate, clock, options.connect_timeout, &total);
      if (!connected) co_return unexpected(std::move(connected).error());
      stream = std::make_unique<AnyStream>(std::move(connected).value());
    }
    total.on_expiry([s = stream.get()] { detail::lowest_layer(*s).close(); });
    Outcome outcome = co_await std::visit(
        [&](auto& s) { return round_trip(s, message, body_cap, options.max_response_header, reused); }, *stream);
    total.on_expiry(nullptr);
    if (total.expired()) co_return unexpected(timed_out);
    if (!outcome.result && outcome.retryable && attempt == 0) continue;
    if (outcome.reusable) give_back(endpoint.origin, std::move(stream));
    co_return std::move(outcome.result);
  }
}

HttpClientRequest HttpClientRequest::json(std::string method, std::string url, std::string json_text) {
  HttpClientRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.set("content-type", "application/json");
  request.body = std::move(json_text);
  return request;
}

HttpClientRequest HttpClientRequest::json(std::string method, std::string url, const Json& value) {
  return json(std::move(method), std::move(url), json::write_json(value));
}

Result<HttpClientRequest, NetError> HttpClientRequest::multipart(std::string method, std::string url,
                                                                 const MultipartForm& form) {
  auto encoded = form.encode();
  if (!encoded) return unexpected(std::move(encoded).error());
  HttpClientRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.set("content-type", std::move(encoded->content_type));
  request.body = std::move(encoded->body);
  return request;
}

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientOptions options)
    : pool_(std::make_shared<Pool>(std::move(executor), std::move(options))) {}

namespace {
asio::awaitable<Result<HttpResponse, NetError>> send_on(std::shared_ptr<HttpClient::Pool> pool, HttpClientRequest request);
}  // namespace

asio::awaitable<Result<HttpResponse, NetError>> HttpClient::send(HttpClientRequest request) const {
  return send_on(pool_, std::move(request));
}

namespace {
asio::awaitable<Result<HttpResponse, NetError>> send_on(std::shared_ptr<HttpClient::Pool> pool, HttpClientRequest request) {
  if (const auto* bad = request.headers.first_invalid()) {
    co_return unexpected(NetError{NetErrc::invalid_argument, "invalid header \"" + bad->first + "\": names must be tokens and values may not hold CR, LF or NUL"});
  }
  if (!is_valid_header_name(request.method)) co_return unexpected(NetError{NetErrc::invalid_argument, "invalid method"});
  auto endpoint = detail::parse_client_url(request.url, false);
  if (!endpoint) co_return unexpected(std::move(endpoint).error());
  co_return co_await asio::co_spawn(asio::make_strand(pool->executor),
                                    pool->exchange(std::move(request), std::move(endpoint).value()), asio::use_awaitable);
}
}  // namespace

std::size_t HttpClient::idle_connections() const {
  std::lock_guard lock(pool_->mutex);
  std::size_t count = 0;
  for (const auto& [origin, queue] : pool_->idle) count += queue.size();
  return count;
}

}  // namespace wexo::net
