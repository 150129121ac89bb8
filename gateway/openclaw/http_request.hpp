#pragma once
// One HTTP request to a local OpenClaw Gateway: the request checks, a fresh client bounded by the
// request's timeout, fixed headers, no redirects followed and a capped response body. Any status
// the gateway answers with is a success here; check_openclaw_response_status judges it.
//
//   OpenClawHttpRequest request{.timeout = 5s, .endpoint = endpoint, .method = "GET", .path = "/v1/models"};
//   WEXO_CO_TRY(OpenClawHttpResponse response, co_await openclaw_http_request(std::move(request)));

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "gateway/openclaw/local_endpoint.hpp"

namespace wexo::openclaw {

// The largest response body read (512 KiB).
inline constexpr std::size_t MAX_OPENCLAW_RESPONSE_BYTES = 512 * 1024;
inline constexpr std::string_view kOpenClawResponseTooLarge = "OpenClaw response is too large";
inline constexpr std::string_view kOpenClawUserAgent = "wexo/0.1.12";

struct OpenClawHttpRequest {
  std::chrono::milliseconds timeout{0};  // bounds the whole exchange, connecting and reading included
  OpenClawEndpoint endpoint;
  std::string method;                // "GET" or "POST"
  std::string path;                  // the request target: path and, when wanted, query
  std::string body;                  // JSON text, or empty for none
  std::optional<std::string> token;  // the agent provider token, sent as a bearer token
};

struct OpenClawHttpResponse {
  std::string body;  // at most MAX_OPENCLAW_RESPONSE_BYTES
  std::uint16_t status = 0;
  std::optional<std::string> retry_after;  // the first "Retry-After" header, as sent
};

// In order: the method, path and body checks of relay_request_checks.hpp (their texts, before any
// connection is opened); then "http://host:port" + path (an IPv6 host in brackets, the port always
// written). Headers: "Accept: application/json" and "User-Agent: wexo/0.1.12" always,
// "Content-Type: application/json" with a non-empty body only, "Authorization: Bearer <token>" with a
// token only. A body past the cap is kOpenClawResponseTooLarge; every other failure (connecting,
// the deadline, a broken connection, a token a header cannot hold) is the HTTP client's text.
asio::awaitable<Result<OpenClawHttpResponse, std::string>> openclaw_http_request(OpenClawHttpRequest request);

// The URL a request goes to: "http://" + host (in brackets when it holds ":") + ":" + port + path.
std::string openclaw_request_url(const OpenClawEndpoint& endpoint, std::string_view path);

}  // namespace wexo::openclaw
