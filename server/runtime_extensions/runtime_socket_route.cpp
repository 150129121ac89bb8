/*
 * Admits a caller to an App's runtime socket and hands the open pair of sockets to the relay.
 * open_runtime_rpc_socket authenticates the token, resolves the runtime and connects to the
 * extension, and each step needs the result of the one before. Only then does it accept the
 * caller's upgrade. The token outlives the request: the relay's credential calls token_still_valid
 * with it to repeat the same authentication while the socket is open.
 */
#include "server/runtime_extensions/runtime_socket_route.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/log/log.hpp"
#include "server/auth/random_secret.hpp"
#include "server/runtime_extensions/runtime_caller.hpp"
#include "server/runtime_extensions/runtime_extension_socket.hpp"
#include "server/runtime_extensions/runtime_socket_relay.hpp"

namespace wexo::server::runtime_extensions {
namespace {

// Whether the token still admits its caller. A check that cannot tell keeps the socket.
asio::awaitable<bool> token_still_valid(AppState state, std::string token) {
  auto authenticating = authenticate_runtime_request(state, std::move(token));
  auto caller = co_await std::move(authenticating);
  if (caller) co_return true;
  const auto kind = caller.error().kind();
  // A database or internal error says nothing about the token, so an outage does not drop open
  // sockets; any other error kind counts as a refusal.
  co_return kind == ApiError::Kind::Database || kind == ApiError::Kind::Internal;
}

}  // namespace

asio::awaitable<Result<net::HttpResponse, ApiError>> open_runtime_rpc_socket(AppState state,
                                                                             router::Param<"project_slug"> slug,
                                                                             router::Query<RuntimeSocketQuery> query,
                                                                             router::WebSocketRequest) {
  const std::string token = query->token;
  auto authenticating = authenticate_runtime_request(state, token);
  WEXO_CO_TRY(RuntimeCaller caller, co_await std::move(authenticating));
  // Read before the caller is moved into resolve_project_runtime below. Callers other than a
  // launch session leave it empty and carry no expiry.
  std::optional<Timestamp> expires_at;
  if (const auto* session = std::get_if<RuntimeCaller::LaunchSession>(&caller.kind)) expires_at = session->expires_at;
  auto resolving = resolve_project_runtime(state, std::move(slug.value), std::move(caller));
  WEXO_CO_TRY(ResolvedProjectRuntime runtime, co_await std::move(resolving));

  WEXO_CO_TRY(const Uuid request_id, auth::new_random_id());
  const RuntimeCallContext context{runtime.project.id, runtime.project.slug, *runtime.setting.active_release_ref,
                                   request_id};
  auto connecting = connect_runtime_extension_socket(runtime.extension, context, state.config->request_timeout);
  auto upstream = co_await std::move(connecting);
  if (!upstream) {
    log::get("wexo_server::runtime_extensions")
        .warn("runtime extension WebSocket connection failed extension_id={} request_id={} error={}",
              runtime.extension.id(), request_id, upstream.error());
    // The upgrade has not been accepted yet, so the caller still gets an ordinary HTTP error.
    co_return unexpected(ApiError::runtime_extension_unavailable());
  }

  auto relay = std::make_shared<RuntimeSocketRelay>(RuntimeSocketRelay{*upstream, runtime.extension, {}});
  relay->credential.expires_at = expires_at;
  // Captures copies of the state and token, since the check runs after this coroutine has returned
  // and its locals are gone.
  relay->credential.still_valid = [state, token]() { return token_still_valid(state, token); };
  co_return net::accept_websocket(
      [relay](net::WebSocket client) { return proxy_runtime_extension_socket(std::move(client), *relay); });
}

}  // namespace wexo::server::runtime_extensions
