/*
 * Checks a request, translates it into the shared HTTP client's form, sends it through a client
 * built for that one call, and maps the outcome to a response or an error text. The checks come
 * first, so a refused request never gets as far as building a client.
 */
#include "gateway/openclaw/http_request.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "common/net/http_client.hpp"
#include "gateway/protocol/relay_request_checks.hpp"

namespace wexo::openclaw {
namespace {

Result<void, std::string> check_request(const OpenClawHttpRequest& request) {
  WEXO_CHECK(protocol::ensure_get_or_post(request.method));
  WEXO_CHECK(protocol::validate_request_path(request.path));
  return protocol::ensure_protocol_body_size(request.body.size());
}

// Moves the method and body out of the request, so neither may be read from it afterwards; the
// endpoint, path and token are only read.
net::HttpClientRequest client_request(OpenClawHttpRequest& request) {
  net::HttpClientRequest out;
  out.method = std::move(request.method);
  out.url = openclaw_request_url(request.endpoint, request.path);
  out.headers.set("accept", "application/json");
  out.headers.set("user-agent", std::string(kOpenClawUserAgent));
  if (!request.body.empty()) {
    out.headers.set("content-type", "application/json");
    out.body = std::move(request.body);
  }
  if (request.token) out.headers.set("authorization", "Bearer " + *request.token);
  return out;
}

}  // namespace

std::string openclaw_request_url(const OpenClawEndpoint& endpoint, std::string_view path) {
  const bool bracketed = endpoint.host.find(':') != std::string::npos;
  std::string url = "http://";
  url += bracketed ? "[" + endpoint.host + "]" : endpoint.host;
  url += ':';
  url += std::to_string(endpoint.port);
  url += path;
  return url;
}

asio::awaitable<Result<OpenClawHttpResponse, std::string>> openclaw_http_request(OpenClawHttpRequest request) {
  if (auto checked = check_request(request); !checked) co_return unexpected(std::move(checked).error());
  net::HttpClientOptions options;
  options.total_timeout = request.timeout;
  // Connecting may not take longer than the whole exchange, while a shorter client default is
  // kept.
  options.connect_timeout = std::min(options.connect_timeout, request.timeout);
  options.max_response_body = MAX_OPENCLAW_RESPONSE_BYTES;
  // The client ends with this call, so an idle connection kept open could never be reused.
  options.max_idle_per_origin = 0;
  const auto executor = co_await asio::this_coro::executor;
  const net::HttpClient client(executor, std::move(options));
  auto send = client.send(client_request(request));
  auto sent = co_await std::move(send);
  if (!sent) {
    if (sent.error().code == net::NetErrc::too_large) co_return unexpected(std::string(kOpenClawResponseTooLarge));
    co_return unexpected(std::move(sent).error().message);
  }
  OpenClawHttpResponse response{std::move(sent->body), static_cast<std::uint16_t>(sent->status), std::nullopt};
  if (const auto retry_after = sent->headers.get("retry-after")) response.retry_after = std::string(*retry_after);
  co_return response;
}

}  // namespace wexo::openclaw
