/*
 * Lets a program on the same machine open or create an App without a credential. The handler first
 * applies the locality test, then validates the name, then either returns an App already known by
 * its id or creates one. Nothing is looked up or written for a request that fails the test.
 */
#include "server/api/local_app_route.hpp"

#include <optional>
#include <string>
#include <vector>

#include "common/text/unicode.hpp"
#include "server/api/slug.hpp"
#include "server/db/database.hpp"
#include "server/websocket/gateway_socket.hpp"

namespace wexo::server::api {

namespace {

constexpr std::size_t kMaxLocalAppNameBytes = 128;
constexpr std::string_view kLocalAppDescription = "Created by a local Wexo SDK project";

Json app_answer(const db::ProjectRecord& app) {
  Json out = Json::object();
  out["app"] = project_json(app);
  return out;
}

}  // namespace

bool is_local_machine_request(const ServerConfig& config, const net::SocketAddress& peer,
                              const net::HttpHeaders& headers) {
  // Both the deployment mode and the listen address must be local; either one alone is not enough.
  if (config.deployment_mode != DeploymentMode::local || !is_loopback_address(config.listen_address.address))
    return false;
  if (!is_loopback_peer(peer)) return false;
  const std::optional<std::string_view> host = headers.get("host");
  if (!host) return false;
  const std::string port = std::to_string(config.listen_address.port);
  bool known_host = false;
  for (std::string_view name : {"localhost", "127.0.0.1", "[::1]"}) {
    // The port is part of the match: listening on 8080, "localhost:8080" passes, while "localhost"
    // and "localhost:80" do not.
    if (*host == std::string(name) + ":" + port) known_host = true;
  }
  if (!known_host) return false;
  // A browser names the page that sent the request: only a page of this listener itself may.
  const std::optional<std::string_view> origin = headers.get("origin");
  // Clients other than browsers normally send no Origin, so its absence is accepted.
  if (!origin) return true;
  return *origin == "http://" + std::string(*host) || *origin == "https://" + std::string(*host);
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> open_local_app(const AppState& state,
                                                                           const net::HttpHeaders& headers,
                                                                           router::PeerAddress peer,
                                                                           router::JsonBody<OpenLocalApp> body) {
  if (!is_local_machine_request(*state.config, peer.address, headers)) co_return unexpected(ApiError::forbidden());
  const std::string name(trim_whitespace(body->name));
  // Measured after trimming and in bytes, so 65 two-byte letters make 130 and are refused.
  if (name.empty() || name.size() > kMaxLocalAppNameBytes || name.find('\0') != std::string::npos) {
    co_return unexpected(ApiError::invalid("invalid name"));
  }
  // An id that matches no App is not an error: control falls through and a new App is created,
  // answered with 201 instead of 200.
  if (body->app_id) {
    WEXO_CO_TRY(const std::vector<db::ProjectRecord> apps, co_await state.database.list_projects());
    for (const db::ProjectRecord& app : apps) {
      if (app.app_id == *body->app_id) co_return router::WithStatus<Json>{200, app_answer(app)};
    }
  }
  WEXO_CO_TRY(std::string slug, derive_project_slug(std::nullopt, name));
  db::NewProject project{
      .id = Uuid::new_v4(), .slug = std::move(slug), .name = name, .description = std::string(kLocalAppDescription)};
  auto creating = state.database.create_project(std::move(project));
  WEXO_CO_TRY(const db::ProjectRecord created, co_await std::move(creating));
  co_return router::WithStatus<Json>{201, app_answer(created)};
}

}  // namespace wexo::server::api
