#pragma once
// POST /{project_slug}/v1/rpc: one JSON-RPC call to an App's runtime, forwarded over HTTP to the
// runtime extension bound to the App and recorded as an endpoint trace with one span.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::runtime_extensions {

using RpcApp = router::Param<"project_slug">;

// In order: the caller authenticated and the App's runtime resolved (their ApiErrors); the body
// checked (validate_runtime_rpc_request) and its method allow-listed by the manifest, a refusal
// answered as a JSON-RPC error with status 200 and nothing recorded; the trace and its span stored
// "pending" (a database error is the answer); the extension called. Its reply is answered as it is
// (keys in order); any failure of the call is logged (WARN, target wexo_server::runtime_extensions)
// and answered -32002 with the request's id. Both records end "failed" for a failed call or a reply
// object with an "error" member, else "completed". Once the extension has been called, a record
// that cannot be completed is logged and the answer still goes out: the call is not to be retried.
asio::awaitable<Result<Json, ApiError>> call_runtime_rpc(const AppState& state, RpcApp slug,
                                                         const net::HttpHeaders& headers, router::JsonBody<Json> body);

}  // namespace wexo::server::runtime_extensions
