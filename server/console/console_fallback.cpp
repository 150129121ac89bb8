/*
 * Answers the Console's page requests and the paths no route names. With a dashboard address both
 * handlers pass the request to proxy_dashboard. Without one, pages come from the compiled-in
 * assets, while console_fallback still calls proxy_dashboard, whose check for a missing address
 * produces the JSON 404.
 */
#include "server/console/console_fallback.hpp"

#include "common/json/rejection.hpp"
#include "common/json/writer.hpp"
#include "server/console/console_assets.hpp"
#include "server/console/dashboard_proxy.hpp"
#include "server/router/reply.hpp"

namespace wexo::server::console {

net::HttpResponse console_json_error(int status, std::string_view message) {
  net::HttpResponse response;
  response.status = status;
  response.headers.set("content-type", "application/json; charset=utf-8");
  response.body = R"({"error":{"message":)";
  // The literals on either side hold no quotes for the message, so append_json_string has to write
  // them together with the escaping.
  json::append_json_string(response.body, message);
  response.body += "}}";
  return response;
}

asio::awaitable<net::HttpResponse> serve_console(router::RequestContext& context) {
  const net::HttpRequest& request = context.request;
  if (context.state.config->dashboard_address) {
    auto proxying = proxy_dashboard(context.state, "GET", request.headers, request.target, std::string());
    co_return co_await std::move(proxying);
  }
  // A target that resolves to no path and a path that names no asset both fall through to the
  // empty 404.
  if (const auto path = resolve_console_asset_path(request.target)) {
    if (const ConsoleAsset* asset = find_console_asset(*path)) co_return console_asset_response(*asset);
  }
  net::HttpResponse missing;
  missing.status = 404;
  co_return missing;
}

asio::awaitable<net::HttpResponse> console_fallback(router::RequestContext& context) {
  net::HttpRequest& request = context.request;
  // Without a dashboard address the body goes nowhere, so its size is not checked and the answer
  // stays 404.
  if (context.state.config->dashboard_address && context.body_over_limit()) {
    co_return router::into_http_response(json::body_too_large_rejection());
  }
  auto proxying =
      proxy_dashboard(context.state, request.method, request.headers, request.target, std::move(request.body));
  co_return co_await std::move(proxying);
}

}  // namespace wexo::server::console
