/*
 * Issues a bearer token for a realtime session and stores the session under the token's digest.
 * The model is checked first, then the caller is admitted, and only an admitted caller gets a
 * token drawn and a row inserted. The plain token exists only in this call and in its answer, so a
 * client that loses it needs a new session.
 */
#include "server/api/invocation/realtime_sessions_route.hpp"

#include <chrono>

#include "common/text/unicode.hpp"
#include "common/time/timestamp.hpp"
#include "common/token_prefixes.hpp"
#include "server/api/invocation/invocation_admission.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/release_rows.hpp"

namespace wexo::server::api {

std::string new_realtime_session_token() {
  return std::string(kRealtimeSessionPrefix) + Uuid::new_v4().to_simple_string() + Uuid::new_v4().to_simple_string();
}

// The digest depends on the tag and the pepper as well as the token, so whoever looks a session up
// must use this same function; under another pepper an issued token no longer matches its row.
crypto::Sha256Digest realtime_session_token_digest(const ServerConfig& config, std::string_view token) {
  return auth::tagged_sha256(auth::kProjectApiKeyTag, config.api_key_pepper, token);
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_realtime_session(
    const AppState& state, router::Param<"project_slug"> slug, const net::HttpHeaders& headers,
    router::JsonBody<RealtimeSessionRequest> body) {
  // A view into `body`, which lives in the coroutine frame; admission below gets a copy of its
  // own.
  const std::string_view model = trim_whitespace(body->model);
  // The limit applies to the trimmed name: surrounding blanks do not count, and a name of blanks
  // alone is refused as empty.
  if (model.empty() || model.size() > kMaxModelBytes || model.find('\0') != std::string_view::npos) {
    co_return unexpected(ApiError::invalid("invalid model"));
  }
  // The caller's `user` chooses among the profile's rollout versions, exactly as sent.
  auto admitting = admit_invocation(state, headers, std::move(slug.value), &auth::ApiKeyPermissions::realtime,
                                    std::string(model), "realtime", body->user);
  WEXO_CO_TRY(const AdmittedInvocation admitted, co_await std::move(admitting));
  const Uuid session_id = Uuid::new_v4();

  const auto lifetime = std::chrono::seconds(realtime_session_lifetime_seconds(body->expires_in_seconds));
  // Whole milliseconds, the precision SQLite keeps.
  const Timestamp expires_at =
      std::chrono::floor<std::chrono::milliseconds>(state.deployment_authority.now()) + lifetime;
  // Hashed into the row first and moved into the answer last; moving it earlier would store the
  // digest of a moved-from string.
  std::string token = new_realtime_session_token();
  // Stays empty when the admitted caller did not come with an API key.
  std::optional<Uuid> api_key_id;
  if (admitted.caller.api_key) api_key_id = admitted.caller.api_key->id;
  db::NewRealtimeSession session{.id = session_id,
                                 .project_id = admitted.project.id,
                                 .profile_id = admitted.profile.profile_id,
                                 .api_key_id = api_key_id,
                                 .token_hash = realtime_session_token_digest(*state.config, token),
                                 .expires_at = expires_at};
  auto storing = state.database.insert_realtime_session(std::move(session));
  WEXO_CO_TRY(const db::RealtimeSessionRow stored, co_await std::move(storing));

  // Read from the stored row and rounded down, so the client is never told a later expiry than the
  // one kept: a stored 10:10:00.750 is announced as 10:10:00.
  Json secret = Json::object();
  secret["expires_at"] =
      json::json_integer(std::chrono::floor<std::chrono::seconds>(stored.expires_at).time_since_epoch().count());
  secret["value"] = std::move(token);
  Json answer = Json::object();
  answer["client_secret"] = std::move(secret);
  answer["id"] = stored.id.to_string();
  answer["model"] = admitted.profile.profile_slug;
  answer["object"] = "realtime.session";
  co_return router::WithStatus<Json>{201, std::move(answer)};
}

}  // namespace wexo::server::api
