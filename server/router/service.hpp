#pragma once
// The router behind its layers, as the one handler the listener serves. From the outside in:
//   1. panic catcher: an exception escaping anything inside answers 500 "Service panicked"
//      (text/plain; charset=utf-8) with no other header, logged as an error;
//   2. CORS: OPTIONS is answered here (200, the allowed methods and headers) and never routed;
//      every other answer gets `access-control-allow-origin: *`, `vary` and
//      `access-control-expose-headers: x-wexo-invocation-id`;
//   3. the declared body limit of 32 MiB, enforced by the HTTP server before the handler runs
//      (413 "length limit exceeded"), and 4. the default extractor limit (RequestContext);
//   5. request id: the client's `x-request-id`, or a new version-4 UUID put into the request;
//   6. request log on `wexo_server::http`: debug events for start and finish, an error event for
//      a 5xx answer; the URI with the values of `token`, `key` and `claim_token` masked;
//   7. the request id copied into an answer that has none;
//   8. the router.

#include <memory>
#include <string>
#include <string_view>

#include "common/net/http_server.hpp"
#include "server/router/router.hpp"

namespace wexo::server::router {

net::HttpHandler router_service(std::shared_ptr<const Router> router);
// The routes' head checks behind layers 1, 2 and 5 to 7: a refusal carries the CORS headers and the
// request id like any answer. OPTIONS is never checked.
net::HttpHeadCheck router_head_check(std::shared_ptr<const Router> router);
// How long a head's body may be for router_head_check to let it go on unasked
// (Router::unchecked_body_bytes; OPTIONS whatever its body).
net::HttpHeadFilter router_head_filter(std::shared_ptr<const Router> router);

// The request target as the request log writes it: the values of the query members `token`,
// `key` and `claim_token` (names compared after percent-decoding) replaced by "[REDACTED]".
std::string masked_request_target(std::string_view target);

}  // namespace wexo::server::router
