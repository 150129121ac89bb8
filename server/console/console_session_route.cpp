/*
 * Trades a one-time sign-in token for a session cookie. The checks run from size through origin
 * and peer address to the shape of the body, and redeem comes last, so a request refused earlier
 * leaves its token unspent.
 */
#include "server/console/console_session_route.hpp"

#include "common/json/reader.hpp"
#include "common/json/rejection.hpp"
#include "server/console/console_fallback.hpp"
#include "server/console/console_origin.hpp"
#include "server/console/console_sign_in.hpp"
#include "server/router/reply.hpp"

namespace wexo::server::console {

asio::awaitable<net::HttpResponse> create_console_session(router::RequestContext& context) {
  const AppState& state = context.state;
  const net::HttpRequest& request = context.request;
  if (context.body_over_limit()) co_return router::into_http_response(json::body_too_large_rejection());
  if (!is_same_origin_console_request(request.headers, request.target, *state.config) ||
      !is_console_write_from_own_page(request.method, request.headers, *state.config)) {
    co_return console_json_error(403, "embedded console requests must be same-origin");
  }
  if (!is_server_host_peer(request.peer)) {
    co_return console_json_error(403, "embedded console administration is available only on the Server host");
  }
  auto body = json::read_json(request.body);
  // The tests run left to right: the token is looked up only in an object, and get below runs only
  // on a string.
  if (!body || !body->is_object() || !body->contains("token") || !(*body)["token"].is_string()) {
    co_return console_json_error(400, "console sign-in request is invalid");
  }
  const std::string token = (*body)["token"].get<std::string>();
  auto redeemed = state.console_sign_in->redeem(token);
  // The result has two layers. An error means no cookie value could be made, while an empty
  // optional means the token is unknown or already spent.
  if (!redeemed) co_return router::into_http_response(redeemed.error());
  if (!*redeemed) co_return console_json_error(401, "console sign-in token is invalid or already used");

  net::HttpResponse response;
  response.status = 204;
  response.headers.set("set-cookie", console_session_set_cookie(**redeemed, state.config->generated_tls.has_value()));
  // Keeps the answer that carries the session cookie out of caches.
  response.headers.set("cache-control", "no-store");
  co_return response;
}

}  // namespace wexo::server::console
