#include "server/router/service.hpp"

#include <chrono>
#include <exception>

#include "common/log/log.hpp"
#include "common/url/percent_decode.hpp"
#include "common/uuid.hpp"

namespace wexo::server::router {

namespace {

constexpr std::string_view kRequestIdHeader = "x-request-id";
constexpr std::string_view kAllowedMethods = "GET,POST,PUT,PATCH,DELETE,OPTIONS";
constexpr std::string_view kAllowedHeaders = "authorization,content-type,last-event-id";
constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

spdlog::logger& request_log() {
  static spdlog::logger& logger = log::get(log::target_http_requests);
  return logger;
}

void add_cors_headers(net::HttpResponse& response) {
  response.headers.set("access-control-allow-origin", "*");
  response.headers.add("vary", std::string(kVary));
}

net::HttpResponse preflight_response() {
  net::HttpResponse response;
  response.status = 200;
  add_cors_headers(response);
  response.headers.set("access-control-allow-methods", std::string(kAllowedMethods));
  response.headers.set("access-control-allow-headers", std::string(kAllowedHeaders));
  return response;
}

net::HttpResponse panic_response() {
  net::HttpResponse response;
  response.status = 500;
  response.headers.set("content-type", "text/plain; charset=utf-8");
  response.body = "Service panicked";
  return response;
}

std::string_view version_text(unsigned version) {
  switch (version) {
    case 10: return "HTTP/1.0";
    case 20: return "HTTP/2.0";
    default: return "HTTP/1.1";
  }
}

bool is_secret_query_key(std::string_view raw_key) {
  const std::string key = percent_decode(raw_key, true);
  return key == "token" || key == "key" || key == "claim_token";
}

net::HttpResponse answer_with_request_id(net::HttpResponse response, const std::string& request_id) {
  if (!response.headers.contains(kRequestIdHeader)) response.headers.set(std::string(kRequestIdHeader), request_id);
  return response;
}

// Layers 5 to 8, with the request log around the router.
asio::awaitable<net::HttpResponse> identified_and_logged(const Router& router, net::HttpRequest request) {
  std::string request_id;
  if (auto given = request.headers.get(kRequestIdHeader)) {
    request_id = std::string(*given);
  } else {
    request_id = Uuid::new_v4().to_string();
    request.headers.set(std::string(kRequestIdHeader), request_id);
  }

  spdlog::logger& logger = request_log();
  const auto started = std::chrono::steady_clock::now();
  // The request's part of the log lines is written only when a line goes out: most requests log
  // nothing at the default level.
  const bool debug = logger.should_log(spdlog::level::debug);
  std::string method;
  std::string target;
  const unsigned version = request.version;
  if (!debug && logger.should_log(spdlog::level::err)) {
    method = request.method;
    target = request.target;
  }
  std::string span;
  if (debug) {
    span = fmt::format("method={} uri={} version={}", request.method, masked_request_target(request.target),
                       version_text(version));
    logger.debug("started processing request {}", span);
  }

  auto routed = router.dispatch(std::move(request), request_id);
  net::HttpResponse response = answer_with_request_id(co_await std::move(routed), request_id);

  const auto latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (response.status >= 500 && logger.should_log(spdlog::level::err)) {
    if (span.empty()) {
      span = fmt::format("method={} uri={} version={}", method, masked_request_target(target), version_text(version));
    }
    logger.error("response failed classification=\"Status code: {}\" latency={} ms {}", response.status, latency, span);
  }
  if (debug) logger.debug("finished processing request latency={} ms status={} {}", latency, response.status, span);
  co_return response;
}

}  // namespace

std::string masked_request_target(std::string_view target) {
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, mark + 1));
  std::string_view query = target.substr(mark + 1);
  bool first = true;
  for (;;) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!first) out += '&';
    first = false;
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos && is_secret_query_key(piece.substr(0, eq))) {
      out.append(piece.substr(0, eq + 1));
      out += "[REDACTED]";
    } else {
      out.append(piece);
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return out;
}

namespace {

// Layers 1 and 2 around the rest.
asio::awaitable<net::HttpResponse> serve_request(std::shared_ptr<const Router> router, net::HttpRequest request) {
  try {
    if (request.method == "OPTIONS") co_return preflight_response();
    auto inner = identified_and_logged(*router, std::move(request));
    net::HttpResponse response = co_await std::move(inner);
    add_cors_headers(response);
    response.headers.set("access-control-expose-headers", "x-wexo-invocation-id");
    co_return response;
  } catch (const std::exception& e) {
    log::server().error("Service panicked: {}", e.what());
  } catch (...) {
    log::server().error("Service panicked: an exception that carries no message");
  }
  co_return panic_response();
}

asio::awaitable<std::optional<net::HttpResponse>> check_request_head(std::shared_ptr<const Router> router,
                                                                     net::HttpRequest head) {
  try {
    if (head.method == "OPTIONS") co_return std::nullopt;
    std::string request_id;
    if (auto given = head.headers.get(kRequestIdHeader)) {
      request_id = std::string(*given);
    } else {
      request_id = Uuid::new_v4().to_string();
      head.headers.set(std::string(kRequestIdHeader), request_id);
    }
    auto checking = router->check_head(std::move(head), request_id);
    std::optional<net::HttpResponse> refusal = co_await std::move(checking);
    if (!refusal) co_return std::nullopt;
    net::HttpResponse response = answer_with_request_id(std::move(*refusal), request_id);
    add_cors_headers(response);
    response.headers.set("access-control-expose-headers", "x-wexo-invocation-id");
    co_return response;
  } catch (const std::exception& e) {
    log::server().error("Service panicked: {}", e.what());
  } catch (...) {
    log::server().error("Service panicked: an exception that carries no message");
  }
  co_return panic_response();
}

}  // namespace

net::HttpHeadCheck router_head_check(std::shared_ptr<const Router> router) {
  return [router = std::move(router)](net::HttpRequest head) { return check_request_head(router, std::move(head)); };
}

net::HttpHeadFilter router_head_filter(std::shared_ptr<const Router> router) {
  return [router = std::move(router)](const net::HttpRequest& head) -> std::optional<std::size_t> {
    if (head.method == "OPTIONS") return std::nullopt;
    return router->unchecked_body_bytes(head);
  };
}

net::HttpHandler router_service(std::shared_ptr<const Router> router) {
  return [router = std::move(router)](net::HttpRequest request) { return serve_request(router, std::move(request)); };
}

}  // namespace wexo::server::router
