#pragma once
// POST /v1/local/apps/open {"appId"?: ..., "name": ...}: a development kit on the Server's own machine
// opens its App with one call and no credential: the App of the remembered App id (200, unchanged),
// or a new one named after `name` (201, description "Created by a local Wexo SDK project").
//
// Since it takes no credential it answers only what plainly comes from this machine: a Server in
// local mode listening on loopback, a loopback peer, a Host naming the loopback listener
// (localhost, 127.0.0.1 or [::1] with the listen port) and no Origin but that one; otherwise
// Forbidden. A web page elsewhere cannot reach it through the browser.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/api/models/project_models.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// Whether the request may use the credential-free local routes (see above).
bool is_local_machine_request(const ServerConfig& config, const net::SocketAddress& peer,
                              const net::HttpHeaders& headers);

// The local rule (Forbidden), then the name: trimmed, 1 to 128 bytes, no NUL, else Invalid "invalid
// name"; then the App whose App id is "appId" byte for byte, or a new App (Conflict "resource already
// exists" when the name's slug is taken).
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> open_local_app(const AppState& state,
                                                                           const net::HttpHeaders& headers,
                                                                           router::PeerAddress peer,
                                                                           router::JsonBody<OpenLocalApp> body);

}  // namespace wexo::server::api
