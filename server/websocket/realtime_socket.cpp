/*
 * Admits a realtime client by its query token and upgrades the request to a WebSocket. The app is
 * loaded first and the token's digest is looked up under that project's id, so a token is matched
 * against the app named in the route. Finding no session gives unauthorized; otherwise the row,
 * project and state go to run_realtime_session.
 */
#include "server/websocket/realtime_socket.hpp"

#include <memory>
#include <utility>

#include "common/net/websocket.hpp"
#include "server/api/invocation/invocation_admission.hpp"
#include "server/api/invocation/realtime_sessions_route.hpp"
#include "server/db/release_rows.hpp"
#include "server/websocket/realtime_session_loop.hpp"

namespace wexo::server {

asio::awaitable<Result<net::HttpResponse, ApiError>> connect_realtime_socket(const AppState& state,
                                                                             router::Param<"project_slug"> slug,
                                                                             router::Query<api::SocketTokenQuery> query,
                                                                             router::WebSocketRequest) {
  auto loading = api::load_invocation_app(state, std::move(slug.value));
  WEXO_CO_TRY(db::ProjectRow project, co_await std::move(loading));
  const crypto::Sha256Digest digest = api::realtime_session_token_digest(*state.config, query->token);
  auto finding = state.database.find_realtime_session(project.id, digest);
  WEXO_CO_TRY(std::optional<db::RealtimeSessionRow> session, co_await std::move(finding));
  if (!session) co_return unexpected(ApiError::unauthorized());
  // No socket exists yet, so a default one holds its place. `project` is copied, not moved,
  // because `project.slug` is read later in the same list.
  auto connection = std::make_shared<const RealtimeConnection>(
      RealtimeConnection{net::WebSocket(), state, std::move(*session), project, project.slug});
  // The loop answers pings and pongs as events that are not JSON text, so it must see them.
  net::WebSocketOptions options;
  options.report_pings = true;
  co_return net::accept_websocket(
      [connection](net::WebSocket socket) {
        // The shared connection is const, so the handler fills the accepted socket into its own
        // copy.
        RealtimeConnection mine = *connection;
        mine.socket = std::move(socket);
        return run_realtime_session(std::move(mine));
      },
      options);
}

}  // namespace wexo::server
