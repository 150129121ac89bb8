/*
 * Creates, lists and deletes the launch channels of an App, each behind a guard that turns the
 * slug into a project before any channel is touched. Creation makes the launch key in memory,
 * stores a short prefix and a hash of it, and hands the key itself back beside the stored channel.
 */
#include "server/runtime_extensions/launch_channel_routes.hpp"

#include <string>
#include <vector>

#include "common/token_prefixes.hpp"
#include "server/api/validation/field_rules.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/auth/random_secret.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/release_rows.hpp"
#include "server/runtime_extensions/launch_origins.hpp"

namespace wexo::server::runtime_extensions {

namespace {

// The limit counts bytes, not characters: 64 two-byte UTF-8 letters already fill it.
constexpr std::size_t kMaxChannelNameBytes = 128;
// The fixed prefix and the first seven hex digits: enough to tell keys apart, useless to use one.
constexpr std::size_t kLaunchKeyShownPrefix = 20;

}  // namespace

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_runtime_channel(
    const AppState& state, const net::HttpHeaders& headers, AppSlug slug,
    router::JsonBody<api::CreateProjectRuntimeChannel> body) {
  auto guarding = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(auto project, co_await std::move(guarding));
  WEXO_CO_TRY(std::string name, api::validate_required_text("channel name", body->name, kMaxChannelNameBytes));
  std::vector<std::string> origins;
  origins.reserve(body->allowedOrigins.size());
  for (const std::string& entry : body->allowedOrigins) {
    WEXO_CO_TRY(std::string origin, normalize_allowed_origin(entry));
    origins.push_back(std::move(origin));
  }

  WEXO_CO_TRY(std::string launch_key, auth::new_prefixed_secret(kLaunchKeyPrefix));
  WEXO_CO_TRY(Uuid id, auth::new_random_id());
  WEXO_CO_TRY(Uuid public_id, auth::new_random_id());
  // The prefix and hash are taken from the key before it is moved into the answer. Checking a key
  // later needs the same tag and pepper, so a changed pepper makes stored hashes stop matching.
  db::NewRuntimeChannel channel{
      .id = id,
      .project_id = project.id,
      .name = std::move(name),
      .public_id = public_id,
      .launch_key_prefix = launch_key.substr(0, kLaunchKeyShownPrefix),
      .launch_key_hash = auth::tagged_sha256(auth::kProjectApiKeyTag, state.config->api_key_pepper, launch_key),
      .allowed_origins = std::move(origins)};
  auto creating = state.database.create_runtime_channel(std::move(channel));
  WEXO_CO_TRY(auto stored, co_await std::move(creating));

  Json out = Json::object();
  out["channel"] = api::runtime_channel_json(stored);
  out["launchKey"] = std::move(launch_key);
  co_return router::WithStatus<Json>{201, std::move(out)};
}

asio::awaitable<Result<Json, ApiError>> list_runtime_channels(const AppState& state, const net::HttpHeaders& headers,
                                                              AppSlug slug) {
  auto guarding = auth::authorize_project_by_slug(*slug, state, headers, false);
  WEXO_CO_TRY(auto project, co_await std::move(guarding));
  WEXO_CO_TRY(auto channels, co_await state.database.list_runtime_channels(project.id));
  // Starting from an array makes an App without channels answer [] and not null.
  Json views = Json::array();
  for (const auto& channel : channels) views.push_back(api::runtime_channel_json(channel));
  Json out = Json::object();
  out["channels"] = std::move(views);
  co_return out;
}

asio::awaitable<Result<net::HttpResponse, ApiError>> delete_runtime_channel(const AppState& state,
                                                                            const net::HttpHeaders& headers,
                                                                            AppSlug slug, ChannelId channel_id) {
  auto guarding = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(auto project, co_await std::move(guarding));
  // The project id goes along with the channel id, which ties the delete to the App the guard
  // approved.
  WEXO_CO_TRY(const std::int64_t removed, co_await state.database.delete_runtime_channel(project.id, *channel_id));
  if (removed == 0) co_return unexpected(ApiError::not_found());
  co_return router::no_content();
}

}  // namespace wexo::server::runtime_extensions
