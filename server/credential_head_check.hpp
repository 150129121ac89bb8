#pragma once
// A route's credential checked from the request's head, before the rest of a long body is read,
// the way the route's own guard checks it once the body is in: a caller the guard would refuse for
// its token gets that refusal (the same status, code and message) while the Server holds little or
// none of its body. Only the token's own refusals are answered early, with, on the App operator
// routes, whether a credential grants the operation of the route's label (read or write), which
// their guards ask before they look the App up; a token the guard may admit, a check that needs
// more than the head (the operation of the other operator routes, the App's owner, a key's
// permissions) and a database fault go on to the route, whose guard still runs. build_router gives
// it to the router as its credential check.

#include <optional>

#include "common/async/awaitable.hpp"
#include "common/net/http_message.hpp"
#include "server/router/credential.hpp"
#include "server/router/request_context.hpp"

namespace wexo::server {

// The guard's refusal of the request's token, or none to let the request go on. Every guard but
// `none` refuses a request without a bearer token: 401 UNAUTHORIZED "authentication required".
asio::awaitable<std::optional<net::HttpResponse>> check_credential_from_head(router::Credential credential,
                                                                             router::RequestContext& context);

}  // namespace wexo::server
