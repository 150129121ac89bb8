#pragma once
// The runtime API proxy: the compiled-in Console calls /api/runtime/<path>, and the Server hands
// the call to its own /v1/<path> route in process, with the admin key, for a signed-in browser on
// the Server's own machine. The call never leaves the Server.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "common/async/awaitable.hpp"
#include "common/net/http_message.hpp"
#include "server/router/request_context.hpp"

namespace wexo::server::console {

inline constexpr std::chrono::milliseconds kRuntimeTimeLimit{8'000};

// Runs one forwarded call against the Server's routes.
using RuntimeDispatcher = std::function<asio::awaitable<net::HttpResponse>(net::HttpRequest)>;

// The time limit of a forwarded call: none for POST chat/completions and for the profile test
// (POST apps/{slug}/profiles/{id}/test, which runs a model for up to 120 s); 8 s for every other.
std::optional<std::chrono::milliseconds> runtime_time_limit(std::string_view method, std::string_view path);

// Hands `request` to `dispatch` and answers with its status, its content-type and retry-after
// (when visible ASCII) and its body. Past `limit`: 504 "embedded console proxy failed: the
// runtime request timed out"; the call itself runs on to its own end.
asio::awaitable<net::HttpResponse> forward_runtime_call(RuntimeDispatcher dispatch, net::HttpRequest request,
                                                        std::optional<std::chrono::milliseconds> limit);

// The handler of /api/runtime/{*path} (GET, POST, PUT, PATCH, DELETE). With a dashboard address
// the request goes to the dashboard as it is. Otherwise, in this order: 403 "embedded console
// requests must be same-origin"; 403 "embedded console administration is available only on the
// Server host"; 404 "runtime API route was not found"; 400 "runtime API path is invalid"; 401
// "embedded console sign-in required" without a live session cookie; 403 (same-origin text) for a
// write without a matching `origin` or `sec-fetch-site` "same-origin"; then /v1/<path> and the
// query as received, with `accept` "application/json", `authorization` "Wexo " + the admin key and
// the browser's content-type (nothing else of the browser's headers), through the Server's router.
asio::awaitable<net::HttpResponse> proxy_runtime_api(router::RequestContext& context);

}  // namespace wexo::server::console
