#include "common/net/http_client.hpp"

#include <sys/socket.h>

#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/own_strand.hpp"
#include "common/json/writer.hpp"
#include "common/net/detail/client_connect.hpp"
#include "common/net/detail/http_round_trip.hpp"

namespace wexo::net {
namespace {

namespace asio = boost::asio;
using detail::AnyStream;

bool is_client_managed(std::string_view name) {
  return equals_ignore_case(name, "host") || detail::is_framing_header(name);
}

// The value of a field as it is sent: without the blanks around it.
std::string_view field_value(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

void append_field(std::string& head, std::string_view name, std::string_view value) {
  // A field's name and value are each held in at most 64 KiB on the wire.
  if (name.size() + 2 > 0xFFFF) throw std::length_error("field name too large");
  if (value.size() + 2 > 0xFFFF) throw std::length_error("field value too large");
  value = field_value(value);
  head.append(name).append(": ").append(value).append("\r\n");
}

// The request line and fields of `request` in HTTP/1.1, ending with the empty line: Host first,
// then the caller's fields in their order (those the transport sets itself left out), then
// Content-Length when there is a body or the method expects one. TRACE takes no body. The method
// and body are moved out of `request`.
detail::OutgoingRequest outgoing(HttpClientRequest& request, const detail::ClientEndpoint& endpoint) {
  const std::string_view method = request.method;
  if (method == "TRACE" && !request.body.empty()) throw std::invalid_argument("invalid request body");
  detail::OutgoingRequest out;
  std::string& head = out.head;
  head.reserve(256);
  head.append(method).append(" ").append(endpoint.target).append(" HTTP/1.1\r\n");
  append_field(head, "Host", request.host ? *request.host : endpoint.host_header);
  for (const auto& [name, value] : request.headers) {
    if (!is_client_managed(name)) append_field(head, name, value);
  }
  if (!request.body.empty() || method == "POST" || method == "PUT" || method == "OPTIONS") {
    head.append("Content-Length: ").append(std::to_string(request.body.size())).append("\r\n");
  }
  head.append("\r\n");
  out.method = std::move(request.method);
  out.body = std::move(request.body);
  return out;
}

// A pooled connection the server has closed (or sent unexpected bytes on) is not reused.
bool looks_alive(AnyStream& stream) {
  auto& socket = detail::lowest_layer(stream).socket();
  if (!socket.is_open()) return false;
  char byte;
  const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The io_context an executor runs on, strands or not.
const asio::execution_context* context_of(const asio::any_io_executor& executor) {
  return &asio::query(executor, asio::execution::context);
}

}  // namespace

struct HttpClient::Pool {
  // A connection's socket is served by the io_context it was opened on: it is reused only by
  // exchanges on that same context, so none of its reads and writes completes on another thread.
  struct Idle {
    std::unique_ptr<AnyStream> stream;
    std::chrono::steady_clock::time_point since;
    const asio::execution_context* home = nullptr;
  };

  explicit Pool(HttpClientOptions o) : options(std::move(o)) {}

  // The newest live idle connection to `origin` opened on `home`. Those found expired or closed on
  // the way are dropped.
  std::unique_ptr<AnyStream> take(const std::string& origin, const asio::execution_context* home) {
    std::lock_guard lock(mutex);
    auto found = idle.find(origin);
    if (found == idle.end()) return nullptr;
    auto& queue = found->second;
    const auto oldest_allowed = std::chrono::steady_clock::now() - options.idle_timeout;
    for (auto it = queue.end(); it != queue.begin();) {
      --it;
      if (it->home != home) continue;
      Idle entry = std::move(*it);
      it = queue.erase(it);
      if (entry.since >= oldest_allowed && looks_alive(*entry.stream)) return std::move(entry.stream);
    }
    return nullptr;
  }

  void give_back(const std::string& origin, std::unique_ptr<AnyStream> stream, const asio::execution_context* home) {
    std::lock_guard lock(mutex);
    auto& queue = idle[origin];
    queue.push_back(Idle{std::move(stream), std::chrono::steady_clock::now(), home});
    while (queue.size() > options.max_idle_per_origin) queue.pop_front();
  }

  // What `url` names, parsed once for the URLs asked for lately: every call to a provider sends to
  // the same few. Only URLs that parse and are at most kMaxKeptUrl bytes long are kept, at most
  // kMaxKeptEndpoints of them (all are dropped when one more comes).
  Result<detail::ClientEndpoint, NetError> endpoint_of(const std::string& url) {
    {
      std::lock_guard lock(endpoints_mutex);
      if (const auto found = endpoints.find(url); found != endpoints.end()) return found->second;
    }
    auto parsed = detail::parse_client_url(url, false);
    if (parsed && url.size() <= kMaxKeptUrl) {
      std::lock_guard lock(endpoints_mutex);
      if (endpoints.size() >= kMaxKeptEndpoints) endpoints.clear();
      endpoints.emplace(url, *parsed);
    }
    return parsed;
  }

  asio::awaitable<Result<HttpResponse, NetError>> exchange(HttpClientRequest request, detail::ClientEndpoint endpoint);

  static constexpr std::size_t kMaxKeptUrl = 2048;
  static constexpr std::size_t kMaxKeptEndpoints = 64;

  HttpClientOptions options;
  mutable std::mutex mutex;
  std::map<std::string, std::deque<Idle>> idle;
  std::mutex endpoints_mutex;
  std::unordered_map<std::string, detail::ClientEndpoint> endpoints;
};

asio::awaitable<Result<HttpResponse, NetError>> HttpClient::Pool::exchange(HttpClientRequest request,
                                                                           detail::ClientEndpoint endpoint) {
  detail::OutgoingRequest message = outgoing(request, endpoint);

  const auto total_timeout = request.total_timeout.value_or(options.total_timeout);
  const auto body_cap = request.max_response_body.value_or(options.max_response_body);
  auto& clock = detail::clock_or_system(options.clock);
  const auto strand = co_await asio::this_coro::executor;
  const asio::execution_context* home = context_of(strand);
  detail::Deadline total(strand, clock, total_timeout);
  const NetError timed_out{NetErrc::timed_out,
                           "the request timed out after " + std::to_string(total_timeout.count()) + " ms"};
  const NetError cancelled{NetErrc::cancelled, "the request was cancelled"};
  // A cancel expires the total deadline early, on this strand, while the exchange still runs.
  struct Interrupt {
    detail::Deadline* total = nullptr;
    bool cancelled = false;
  };
  auto interrupt = std::make_shared<Interrupt>(Interrupt{&total});
  struct Disarm {
    std::shared_ptr<ExchangeCancel> cancel;
    std::shared_ptr<Interrupt> interrupt;
    ~Disarm() {
      if (cancel) cancel->disarm();
      interrupt->total = nullptr;
    }
  } disarm{request.cancel, interrupt};
  if (request.cancel) {
    request.cancel->arm([strand, interrupt] {
      asio::post(strand, [interrupt] {
        interrupt->cancelled = true;
        if (interrupt->total) interrupt->total->expire_now();
      });
    });
  }
  for (int attempt = 0;; ++attempt) {
    if (interrupt->cancelled) co_return unexpected(cancelled);
    auto stream = take(endpoint.origin, home);
    const bool reused = stream != nullptr;
    if (!stream) {
      const ProviderAddressPolicy* policy = options.address_policy ? &*options.address_policy : nullptr;
      auto connected = co_await detail::connect_stream(endpoint, options.pinned_certificate, clock,
                                                       options.connect_timeout, &total, policy);
      if (interrupt->cancelled) co_return unexpected(cancelled);
      if (!connected) co_return unexpected(std::move(connected).error());
      stream = std::make_unique<AnyStream>(std::move(connected).value());
    }
    total.on_expiry([s = stream.get()] { detail::lowest_layer(*s).close(); });
    detail::RoundTripOutcome outcome = co_await std::visit(
        [&](auto& s) {
          return detail::round_trip(s, message, body_cap, options.max_response_header, reused,
                                    options.response_budget.get());
        },
        *stream);
    total.on_expiry(nullptr);
    if (interrupt->cancelled) co_return unexpected(cancelled);
    if (total.expired()) co_return unexpected(timed_out);
    if (!outcome.result && outcome.retryable && attempt == 0) continue;
    if (outcome.reusable) give_back(endpoint.origin, std::move(stream), home);
    co_return std::move(outcome.result);
  }
}

void ExchangeCancel::cancel() {
  std::function<void()> interrupt;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    interrupt = std::move(interrupt_);
    interrupt_ = nullptr;
  }
  if (interrupt) interrupt();
}

bool ExchangeCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void ExchangeCancel::arm(std::function<void()> interrupt) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
      interrupt_ = std::move(interrupt);
      return;
    }
  }
  interrupt();
}

void ExchangeCancel::disarm() {
  std::lock_guard lock(mutex_);
  interrupt_ = nullptr;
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

// The client keeps no executor of its own: each exchange runs on a strand over its caller's io_context.
HttpClient::HttpClient(asio::any_io_executor /*executor*/, HttpClientOptions options)
    : pool_(std::make_shared<Pool>(std::move(options))) {}

namespace {
asio::awaitable<Result<HttpResponse, NetError>> send_on(std::shared_ptr<HttpClient::Pool> pool,
                                                        HttpClientRequest request);
}  // namespace

asio::awaitable<Result<HttpResponse, NetError>> HttpClient::send(HttpClientRequest request) const {
  return send_on(pool_, std::move(request));
}

namespace {
asio::awaitable<Result<HttpResponse, NetError>> send_on(std::shared_ptr<HttpClient::Pool> pool,
                                                        HttpClientRequest request) {
  if (const auto* bad = request.headers.first_invalid()) {
    co_return unexpected(
        NetError{NetErrc::invalid_argument,
                 "invalid header \"" + bad->first + "\": names must be tokens and values may not hold CR, LF or NUL"});
  }
  if (!is_valid_header_name(request.method))
    co_return unexpected(NetError{NetErrc::invalid_argument, "invalid method"});
  if (request.host && (request.host->empty() || !is_valid_header_value(*request.host))) {
    co_return unexpected(NetError{NetErrc::invalid_argument, "invalid host"});
  }
  auto endpoint = pool->endpoint_of(request.url);
  if (!endpoint) co_return unexpected(std::move(endpoint).error());
  // The exchange is not handed the caller's cancellation slot: Asio 1.81's co_spawn forwards a
  // cancellation by dispatching a raw pointer to its signal onto the exchange's strand, which is
  // freed when the exchange finishes first (a crash when a runtime drops a provider call that is
  // just completing). An abandoned exchange ends on its own deadline instead. Each exchange has a
  // strand of its own, not nested in the one the client was made on: a client made on a session's
  // strand would otherwise write, read and parse every exchange there, in turn with the session.
  // The strand is over the caller's io_context (with an io_context per io thread, the caller's
  // thread), not the one the client was made on: the exchange's reads and writes then complete
  // where the caller waits for them.
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(async::new_strand(caller),
                                    pool->exchange(std::move(request), std::move(endpoint).value()),
                                    asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}
}  // namespace

std::size_t HttpClient::idle_connections() const {
  std::lock_guard lock(pool_->mutex);
  std::size_t count = 0;
  for (const auto& [origin, queue] : pool_->idle) count += queue.size();
  return count;
}

}  // namespace wexo::net
