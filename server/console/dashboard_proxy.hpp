#pragma once
// The dashboard proxy: with a dashboard address configured, the Console's pages, its runtime API
// calls and every path no route names are answered by that dashboard over plain HTTP; paths under
// /v1 are never forwarded.

#include <chrono>
#include <cstddef>
#include <string_view>

#include "common/async/awaitable.hpp"
#include "common/net/http_message.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::console {

struct DashboardLimits {
  std::chrono::milliseconds time_limit{30'000};  // the whole exchange
  std::size_t max_body = 32 * 1024 * 1024;       // announced or read; exactly this many bytes pass
};

// Forwards the request to "http://" + the dashboard address + `uri`, copying the browser's
// accept, accept-language, content-type, cookie, origin, referer and user-agent and adding
// x-forwarded-host and x-forwarded-proto; answers with the dashboard's status, its content-type,
// cache-control, set-cookie, location, etag and vary (all values), and its body. A redirect is
// not followed. Its own answers (console_json_error): 404 "resource not found" without a dashboard
// address or for /v1 and /v1/...; 500 "dashboard proxy could not be initialized"; 504 (time
// limit) or 502 "dashboard is temporarily unavailable"; 502 "dashboard response is too large";
// 502 "dashboard response could not be read".
asio::awaitable<net::HttpResponse> proxy_dashboard(const AppState& state, std::string_view method,
                                                   const net::HttpHeaders& headers, std::string_view uri,
                                                   std::string body, DashboardLimits limits = {});

}  // namespace wexo::server::console
