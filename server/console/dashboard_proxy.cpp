/*
 * Forwards a request to the configured dashboard over HTTP and turns its answer, or the failure to
 * get one, into a response. The request is built from a fixed list of browser headers plus the
 * forwarding headers, sent with a time and size limit, and the answer is filtered through a second
 * list. Refusals and failures leave through console_json_error, so callers can return the result
 * as it is. No state is kept between calls, and a client is made for each one.
 */
#include "server/console/dashboard_proxy.hpp"

#include <array>

#include <boost/asio/this_coro.hpp>

#include "common/net/http_client.hpp"
#include "common/url/url.hpp"
#include "server/console/console_fallback.hpp"

namespace wexo::server::console {

namespace {

// `host` goes as the request's Host: the dashboard sees the host the browser used (and gets it as
// x-forwarded-host too).
constexpr std::array kCopiedRequestHeaders = {"accept", "accept-language", "content-type", "cookie",
                                              "origin", "referer",         "user-agent"};
// Other headers, such as connection or transfer-encoding, are dropped because they describe the
// exchange with the dashboard and not this answer.
constexpr std::array kCopiedAnswerHeaders = {"content-type", "cache-control", "set-cookie", "location", "etag", "vary"};
constexpr std::array kMethods = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};

// Matches whole path segments: "/v1" and "/v1/apps" are held back, "/v1x" is not.
bool is_v1_path(std::string_view path) { return path == "/v1" || path.starts_with("/v1/"); }

// The comparison is case-sensitive, and a method outside the list is sent as GET.
std::string method_name(std::string_view method) {
  for (std::string_view known : kMethods) {
    if (method == known) return std::string(known);
  }
  return "GET";
}

// The scheme comes from the configured server address and not from the connection. A missing or
// unparsable address gives http.
std::string forwarded_proto(const ServerConfig& config) {
  if (!config.server_address) return "http";
  auto url = Url::parse(*config.server_address);
  return url && url->scheme() == "https" ? "https" : "http";
}

}  // namespace

// method, headers and uri are not copied, so the caller must keep them alive until the awaitable
// has finished. The body is owned by the coroutine.
asio::awaitable<net::HttpResponse> proxy_dashboard(const AppState& state, std::string_view method,
                                                   const net::HttpHeaders& headers, std::string_view uri,
                                                   std::string body, DashboardLimits limits) {
  const ServerConfig& config = *state.config;
  if (!config.dashboard_address) co_return console_json_error(404, "resource not found");
  // The query is cut off first, so that "/v1?x=1" is recognized as a /v1 path too.
  const std::string_view path = uri.substr(0, uri.find('?'));
  if (is_v1_path(path)) co_return console_json_error(404, "resource not found");

  net::HttpClientRequest request;
  request.method = method_name(method);
  request.url = "http://" + *config.dashboard_address + (uri.empty() ? std::string("/") : std::string(uri));
  request.total_timeout = limits.time_limit;
  request.max_response_body = limits.max_body;
  for (const char* name : kCopiedRequestHeaders) {
    if (auto value = headers.get(name)) request.headers.set(name, std::string(*value));
  }
  if (auto host = headers.get("host")) {
    request.host = std::string(*host);
    request.headers.set("x-forwarded-host", std::string(*host));
  }
  request.headers.set("x-forwarded-proto", forwarded_proto(config));
  if (!body.empty()) request.body = std::move(body);
  // The copied values come from the browser, so they are checked together before anything is sent.
  if (request.headers.first_invalid() != nullptr) {
    co_return console_json_error(500, "dashboard proxy could not be initialized");
  }

  net::HttpClientOptions options;
  options.total_timeout = limits.time_limit;
  options.max_response_body = limits.max_body;
  const net::HttpClient client(co_await asio::this_coro::executor, options);
  auto sending = client.send(std::move(request));
  auto sent = co_await std::move(sending);
  if (!sent) {
    // The time limit gives 504 and a dashboard that cannot be reached 502. Codes not named here
    // count as an answer that could not be read.
    switch (sent.error().code) {
      case net::NetErrc::timed_out: co_return console_json_error(504, "dashboard is temporarily unavailable");
      case net::NetErrc::too_large: co_return console_json_error(502, "dashboard response is too large");
      case net::NetErrc::invalid_argument:
        co_return console_json_error(500, "dashboard proxy could not be initialized");
      case net::NetErrc::resolve_failed:
      case net::NetErrc::connect_failed:
      case net::NetErrc::tls_failed: co_return console_json_error(502, "dashboard is temporarily unavailable");
      default: co_return console_json_error(502, "dashboard response could not be read");
    }
  }
  net::HttpResponse& answer = *sent;
  if (answer.body.size() > limits.max_body) co_return console_json_error(502, "dashboard response is too large");
  net::HttpResponse response;
  // A status outside three digits cannot be passed on, so 99 or 1000 becomes 502.
  response.status = answer.status >= 100 && answer.status <= 999 ? answer.status : 502;
  for (const char* name : kCopiedAnswerHeaders) {
    // Uses add and not set because a header can occur several times. With set, one set-cookie
    // would replace another.
    for (std::string_view value : answer.headers.get_all(name)) response.headers.add(name, std::string(value));
  }
  response.body = std::move(answer.body);
  co_return response;
}

}  // namespace wexo::server::console
