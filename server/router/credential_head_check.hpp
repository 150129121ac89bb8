#pragma once
// A route's credential checked from the request's head, before its body is read, the way the
// route's own guard checks it once the body is in: a caller the guard would refuse for its token
// gets that refusal (the same status, code and message) while the Server holds none of its body.
// Only the token's own refusals are answered early; a token the guard may admit, a check that
// needs more than the head (the operation a credential must grant, the App's owner, a key's
// permissions) and a database fault go on to the route, whose guard still runs.

#include <optional>

#include "common/async/awaitable.hpp"
#include "common/net/http_message.hpp"
#include "server/router/request_context.hpp"

namespace wexo::server::router {

// The guard a route's callers meet: which of them a request's token is checked against.
enum class Credential {
  none,                     // no bearer token: the Console's cookie, a key in the body, public routes
  bearer,                   // a token the route reads in its own way: only its absence is refused
  operator_token,           // auth::require_operator, auth::require_admin_operator
  app_operator,             // auth::authorize_project_by_slug, the App of the path's {slug}
  app_operator_by_id,       // auth::authorize_project_by_id, the App of the path's {id}
  project_key,              // api::authenticate_project_request: the admin key or a project API key
  project_key_or_operator,  // a deployment credential, else api::authenticate_project_request
  trace_reader,             // api::authorize_trace_access, the App of the path's {slug}
  gateway_credential,       // auth::authenticate_gateway_credential: an Agent Gateway's device token
  runtime_caller,           // runtime_extensions::authenticate_runtime_request: a key or launch token
  runtime_extension,        // runtime_extensions::authenticate_extension, of the path's {extension_id}
};

// The guard's refusal of the request's token, or none to let the request go on. Every guard but
// `none` refuses a request without a bearer token: 401 UNAUTHORIZED "authentication required".
asio::awaitable<std::optional<net::HttpResponse>> check_credential_from_head(Credential credential,
                                                                             RequestContext& context);

}  // namespace wexo::server::router
