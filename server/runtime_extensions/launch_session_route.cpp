#include "server/runtime_extensions/launch_session_route.hpp"

#include <string>

#include "common/time/rfc3339.hpp"
#include "common/token_prefixes.hpp"
#include "server/auth/random_secret.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/release_rows.hpp"
#include "server/runtime_extensions/launch_origins.hpp"

namespace wexo::server::runtime_extensions {

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_runtime_launch_session(
    const AppState& state, LaunchApp slug, const net::HttpHeaders& headers,
    router::JsonBody<api::CreateRuntimeLaunchSession> body) {
  auto loading = state.database.get_project_by_slug(*slug);
  WEXO_CO_TRY(auto project, co_await std::move(loading));

  // The key is hashed exactly as sent; the lookup on its digest is the comparison.
  const std::string_view pepper = state.config->api_key_pepper;
  const auto key_hash = auth::tagged_sha256(auth::kProjectApiKeyTag, pepper, body->launchKey);
  auto finding = state.database.find_launch_channel(project.id, body->channelId, key_hash);
  WEXO_CO_TRY(auto channel, co_await std::move(finding));
  if (!channel) co_return unexpected(ApiError::unauthorized());
  WEXO_CO_CHECK(check_launch_origin(headers, channel->allowed_origins));

  WEXO_CO_TRY(std::string token, auth::new_prefixed_secret(kLaunchTokenPrefix));
  WEXO_CO_TRY(Uuid session_id, auth::new_random_id());
  // Whole milliseconds, the precision SQLite keeps: the answer shows the expiry as stored.
  const Timestamp expires_at =
      std::chrono::floor<std::chrono::milliseconds>(state.deployment_authority.now()) + kLaunchSessionLifetime;
  db::NewLaunchSession session{.id = session_id,
                               .project_id = project.id,
                               .channel_id = channel->id,
                               .token_hash = auth::tagged_sha256(auth::kProjectApiKeyTag, pepper, token),
                               .expires_at = expires_at};
  auto storing = state.database.create_launch_session(std::move(session));
  WEXO_CO_CHECK(co_await std::move(storing));

  Json view = Json::object();
  view["expiresAt"] = format_rfc3339(expires_at);
  view["projectSlug"] = project.slug;
  view["token"] = std::move(token);
  Json out = Json::object();
  out["session"] = std::move(view);
  co_return router::WithStatus<Json>{201, std::move(out)};
}

}  // namespace wexo::server::runtime_extensions
