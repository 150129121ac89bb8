/*
 * Turns a Console call under /api/runtime/ into a request for the same path under /v1/ and runs it
 * through the Server's own router with the admin key. proxy_runtime_api does the checks and builds
 * the request, and they must all come before that step because the key gives the call its rights.
 * forward_runtime_call then runs the dispatch in a coroutine of its own and waits for the answer
 * through a one-shot channel. That split lets the wait end at a time limit while the call goes on,
 * so everything the call uses must be owned by it.
 */
#include "server/console/runtime_api_proxy.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/async/clock.hpp"
#include "common/async/oneshot.hpp"
#include "common/async/timeout.hpp"
#include "common/json/rejection.hpp"
#include "server/console/console_assets.hpp"
#include "server/console/console_fallback.hpp"
#include "server/console/console_origin.hpp"
#include "server/console/console_sign_in.hpp"
#include "server/console/dashboard_proxy.hpp"
#include "server/console/runtime_dispatch.hpp"
#include "server/router/reply.hpp"
#include "server/router/router.hpp"

namespace wexo::server::console {

namespace {

constexpr std::string_view kRuntimePrefix = "/api/runtime/";
constexpr std::string_view kNotSameOrigin = "embedded console requests must be same-origin";

// The path's pieces between slashes.
std::vector<std::string_view> pieces_of(std::string_view path) {
  // Empty pieces are kept: "a//b" gives "a", "" and "b", a trailing slash adds an empty piece, and
  // an empty path gives one empty piece.
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t slash = path.find('/');
    pieces.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return pieces;
    path.remove_prefix(slash + 1);
  }
}

// A method outside this list, OPTIONS included, is forwarded as GET.
std::string runtime_method_name(std::string_view method) {
  for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"}) {
    if (method == known) return std::string(known);
  }
  return "GET";
}

net::HttpResponse panicked() {
  net::HttpResponse response;
  response.status = 500;
  response.headers.set("content-type", "text/plain; charset=utf-8");
  response.body = "Service panicked";
  return response;
}

// The parameters are taken by value because this coroutine can outlive the one that started it
// once the time limit has passed. References into the caller would then dangle.
asio::awaitable<void> run_dispatch(RuntimeDispatcher dispatch, net::HttpRequest request,
                                   async::OneShot<net::HttpResponse>::Sender reply) {
  net::HttpResponse response;
  // An exception that escaped here would end the coroutine before reply.send, and the waiting side
  // would get no answer from the call.
  try {
    auto dispatching = dispatch(std::move(request));
    response = co_await std::move(dispatching);
  } catch (...) {  // what the panic catcher of the Server's own requests answers
    response = panicked();
  }
  reply.send(std::move(response));
}

// The coroutine holds its own share of the router, which keeps the router alive until the dispatch
// ends, even after the browser has had a timeout answer.
asio::awaitable<net::HttpResponse> dispatch_to_router(std::shared_ptr<const router::Router> router,
                                                      std::string request_id, net::HttpRequest request) {
  auto dispatching = router->dispatch(std::move(request), std::move(request_id));
  co_return co_await std::move(dispatching);
}

}  // namespace

// Expects the path without the /v1/ prefix and without the query, as proxy_runtime_api passes it.
std::optional<std::chrono::milliseconds> runtime_time_limit(std::string_view method, std::string_view path) {
  if (method == "POST") {
    if (path == "chat/completions") return std::nullopt;
    const std::vector<std::string_view> pieces = pieces_of(path);
    // "apps/shop/profiles/7/test" splits into five pieces, of which the slug and the id may be
    // anything. With a trailing slash there are six, and the ordinary limit applies.
    if (pieces.size() == 5 && pieces[0] == "apps" && pieces[2] == "profiles" && pieces[4] == "test") {
      return std::nullopt;
    }
  }
  return kRuntimeTimeLimit;
}

asio::awaitable<net::HttpResponse> forward_runtime_call(RuntimeDispatcher dispatch, net::HttpRequest request,
                                                        std::optional<std::chrono::milliseconds> limit) {
  auto executor = co_await asio::this_coro::executor;
  auto [reply_tx, reply_rx] = async::OneShot<net::HttpResponse>::make();
  // dispatch and request are moved away here, so nothing below may use them.
  asio::co_spawn(executor, run_dispatch(std::move(dispatch), std::move(request), std::move(reply_tx)), asio::detached);
  std::optional<net::HttpResponse> answer;
  if (limit) {
    // The limit wraps the receive and not the dispatch. When it passes, the wait is dropped and
    // the spawned call is left alone.
    auto receiving = async::with_timeout(async::SystemClock::instance(), *limit, reply_rx.receive());
    auto received = co_await std::move(receiving);
    if (!received) co_return console_json_error(504, "embedded console proxy failed: the runtime request timed out");
    answer = std::move(received).value();
  } else {
    answer = co_await reply_rx.receive();
  }
  // No value here means that the wait ended without an answer, which is kept apart from the
  // timeout above: 502 and not 504.
  if (!answer)
    co_return console_json_error(502, "embedded console proxy failed: the runtime request ended without an answer");

  net::HttpResponse response;
  response.status = answer->status >= 100 && answer->status <= 999 ? answer->status : 502;
  // Other headers of the route's answer, set-cookie among them, do not reach the browser.
  for (const char* name : {"content-type", "retry-after"}) {
    if (auto value = answer->headers.get(name); value && is_visible_ascii(*value)) {
      response.headers.set(name, std::string(*value));
    }
  }
  response.body = std::move(answer->body);
  co_return response;
}

asio::awaitable<net::HttpResponse> proxy_runtime_api(router::RequestContext& context) {
  const AppState& state = context.state;
  const ServerConfig& config = *state.config;
  net::HttpRequest& incoming = context.request;
  // Comes before the dashboard branch because both ways pass the body on.
  if (context.body_over_limit()) co_return router::into_http_response(json::body_too_large_rejection());
  // This branch returns before the checks below. They guard the in-process call, and
  // proxy_dashboard does not add the admin key.
  if (config.dashboard_address) {
    auto proxying =
        proxy_dashboard(state, incoming.method, incoming.headers, incoming.target, std::move(incoming.body));
    co_return co_await std::move(proxying);
  }
  if (!is_same_origin_console_request(incoming.headers, incoming.target, config)) {
    co_return console_json_error(403, kNotSameOrigin);
  }
  if (!is_server_host_peer(incoming.peer)) {
    co_return console_json_error(403, "embedded console administration is available only on the Server host");
  }
  const std::string_view path = incoming.path();
  // The size test also refuses the bare prefix: "/api/runtime/" names no route, so it gets 404.
  if (path.size() <= kRuntimePrefix.size() || !path.starts_with(kRuntimePrefix)) {
    co_return console_json_error(404, "runtime API route was not found");
  }
  const std::string_view forwarded = path.substr(kRuntimePrefix.size());
  // Must run before the path is joined to "/v1/", since the joined target is sent with the admin
  // key.
  if (!is_safe_relative_path(forwarded)) co_return console_json_error(400, "runtime API path is invalid");
  const std::optional<std::string_view> cookie = console_session_cookie(incoming.headers);
  // Without a sign-in object no session can exist, so the answer is the same 401 as for a missing
  // or unknown cookie.
  if (!cookie || !state.console_sign_in || !state.console_sign_in->is_session(*cookie)) {
    co_return console_json_error(401, "embedded console sign-in required");
  }
  // Reads pass here. A write without a live session has already been answered with 401, so this
  // 403 concerns signed-in browsers.
  if (!is_console_write_from_own_page(incoming.method, incoming.headers, config)) {
    co_return console_json_error(403, kNotSameOrigin);
  }
  // The shared pointer is held from here on, so the router cannot go away between this check and
  // the dispatch.
  std::shared_ptr<const router::Router> router = state.runtime_dispatch ? state.runtime_dispatch->router() : nullptr;
  if (!router) co_return console_json_error(500, "embedded console proxy could not be initialized");

  // Starts from an empty request instead of editing the incoming one, so the browser's cookie and
  // any authorization header of its own are not carried along.
  net::HttpRequest request;
  request.method = runtime_method_name(incoming.method);
  request.target = "/v1/" + std::string(forwarded);
  // "/api/runtime/apps?limit=5" becomes "/v1/apps?limit=5". Testing the target for the mark means
  // that no "?" is added when there was none.
  if (incoming.target.find('?') != std::string::npos) request.target += "?" + std::string(incoming.query());
  request.headers.set("accept", "application/json");
  request.headers.set("authorization", "Wexo " + config.admin_key);
  if (auto type = incoming.headers.get("content-type"); type && is_visible_ascii(*type)) {
    request.headers.set("content-type", std::string(*type));
  }
  request.headers.set("x-request-id", context.request_id);
  request.body = std::move(incoming.body);
  request.version = incoming.version;
  request.peer = incoming.peer;

  // Reads request.method, so it must come before request is moved into forward_runtime_call. It
  // uses the mapped name, the one the router will see.
  const std::optional<std::chrono::milliseconds> limit = runtime_time_limit(request.method, forwarded);
  // Captures the router and the id by value, because the call may still be running after this
  // handler has answered 504 and context is gone.
  RuntimeDispatcher dispatch = [router, id = context.request_id](net::HttpRequest forwarded_request) {
    return dispatch_to_router(router, id, std::move(forwarded_request));
  };
  auto forwarding = forward_runtime_call(std::move(dispatch), std::move(request), limit);
  co_return co_await std::move(forwarding);
}

}  // namespace wexo::server::console
