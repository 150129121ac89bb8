#pragma once
// The outgoing HTTP/1.1 client: a connection pool per origin, verified TLS, deadlines, a response
// body cap, and no redirects followed.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/net/address_policy.hpp"
#include "common/net/byte_budget.hpp"
#include "common/net/http_message.hpp"
#include "common/net/multipart.hpp"
#include "common/net/net_error.hpp"
#include "common/net/tls.hpp"
#include "common/result.hpp"

namespace wexo::async {
class Clock;
}

namespace wexo::net {

// Lets a caller end its request early, from any thread: cancel() closes the request's connection
// at once (or stops its connecting) and send() then fails with NetErrc::cancelled. A cancel before
// the request starts ends it before it connects. One per request.
class ExchangeCancel {
 public:
  void cancel();
  bool cancelled() const;

  // For the client: `interrupt` runs once, on the first cancel() (at once when that came already),
  // until disarm().
  void arm(std::function<void()> interrupt);
  void disarm();

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> interrupt_;
};

struct HttpClientRequest {
  std::string method = "GET";
  std::string url;  // http:// or https://
  HttpHeaders headers;
  std::string body;
  std::optional<std::chrono::milliseconds> total_timeout;  // replaces the client's for this request
  std::optional<std::size_t> max_response_body;            // replaces the client's for this request
  std::optional<std::string> host;         // sent as Host instead of the URL's (a proxy passing on its caller's)
  std::shared_ptr<ExchangeCancel> cancel;  // none: the request runs to its deadline

  // A request whose body is the given JSON text, with content-type application/json.
  static HttpClientRequest json(std::string method, std::string url, std::string json_text);
  static HttpClientRequest json(std::string method, std::string url, const Json& value);
  // A request with an encoded multipart/form-data body; fails when a field header is invalid.
  static Result<HttpClientRequest, NetError> multipart(std::string method, std::string url, const MultipartForm& form);
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};  // resolve, TCP connect and TLS handshake
  std::chrono::milliseconds total_timeout{60'000};    // the whole exchange, connecting included
  std::size_t max_response_body = 16 * 1024 * 1024;   // a larger body is an error, not read to its end
  std::size_t max_response_header = 64 * 1024;
  // When set, the only trust anchor (instead of the system roots).
  std::optional<PinnedCertificate> pinned_certificate;
  std::size_t max_idle_per_origin = 16;
  std::chrono::milliseconds idle_timeout{90'000};  // pooled connections idle longer are dropped
  async::Clock* clock = nullptr;                   // times the connect and total deadlines; the system clock when null
  // When set, every address a host name resolves to must pass check_provider_address, else nothing
  // is connected (connect_failed "provider address <ip> is not allowed"); the checked addresses are
  // the ones connected to.
  std::optional<ProviderAddressPolicy> address_policy;
  // When set, shared with other clients: the responses being read take their bytes from it, and one
  // that would take it past its limit fails (NetErrc::over_budget).
  std::shared_ptr<ByteBudget> response_budget;
};

// A handle to one pool; copies share it. Safe to use from many tasks at once.
class HttpClient {
 public:
  explicit HttpClient(boost::asio::any_io_executor executor, HttpClientOptions options = {});

  // Sends the request and reads the whole response. A 3xx response is returned as it is.
  // Header names must be tokens and values free of CR, LF and NUL (else invalid_argument);
  // "host", "content-length", "transfer-encoding" and "connection" are set by the client.
  // A cancellation of the awaiting coroutine does not reach the exchange, which runs to its own
  // deadline (the total timeout) unless the request's ExchangeCancel ends it; the caller then gets
  // its result.
  boost::asio::awaitable<Result<HttpResponse, NetError>> send(HttpClientRequest request) const;

  // Idle pooled connections, over all origins.
  std::size_t idle_connections() const;

  struct Pool;

 private:
  std::shared_ptr<Pool> pool_;
};

}  // namespace wexo::net
