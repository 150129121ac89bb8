#include "server/api/guest_routes.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/crypto/sha.hpp"
#include "common/text/unicode.hpp"
#include "common/time/rfc3339.hpp"
#include "common/token_prefixes.hpp"
#include "server/api/gateway_enrollment.hpp"
#include "server/auth/api_key.hpp"
#include "server/auth/gateway_credential.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/auth/random_secret.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/api_key_rows.hpp"
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/guest_project_rows.hpp"

namespace wexo::server::api {

namespace {

constexpr std::size_t kKeyPrefixLength = 18;
constexpr std::size_t kClaimTokenLength = 72;

// What a guest key may do: call the App's chat and embedding endpoints and read the App.
constexpr auth::ApiKeyPermissions kGuestKeyPermissions{.chatCompletions = auth::EndpointPermission::access,
                                                       .embeddings = auth::EndpointPermission::access,
                                                       .project = auth::ResourcePermission::read};

Timestamp now_in_milliseconds() {
  // Whole milliseconds: both dialects store them exactly, so a later answer repeats the same expiry.
  return from_unix_ms(to_unix_ms(std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now())));
}

crypto::Sha256Digest claim_digest(const AppState& state, std::string_view claim_token) {
  return auth::tagged_sha256(auth::kGuestClaimTag, state.config->api_key_pepper, claim_token);
}

bool is_claim_token_form(std::string_view token) {
  if (token.size() != kClaimTokenLength || !token.starts_with(kGuestClaimPrefix)) return false;
  return std::all_of(token.begin() + kGuestClaimPrefix.size(), token.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

asio::awaitable<Result<db::RuntimeDeploymentRow, ApiError>> primary_deployment(const AppState& state, Uuid app_id,
                                                                               ApiError missing) {
  WEXO_CO_TRY(std::vector<db::RuntimeDeploymentRow> deployments, co_await state.database.list_deployments(app_id));
  for (db::RuntimeDeploymentRow& deployment : deployments)
    if (deployment.is_primary) co_return std::move(deployment);
  co_return unexpected(std::move(missing));
}

// Whether the App holds a key of this prefix: an active one, only revoked ones, or none.
enum class GuestKeyState { none, active, revoked };
GuestKeyState guest_key_state(const std::vector<auth::ApiKeyRecord>& keys, std::string_view prefix) {
  GuestKeyState state = GuestKeyState::none;
  for (const auto& key : keys) {
    if (key.key_prefix != prefix) continue;
    if (!key.revoked_at) return GuestKeyState::active;
    state = GuestKeyState::revoked;
  }
  return state;
}

// The App's guest key for the credential, stored when the App does not hold it yet. It is derived
// from the credential, so the same credential always yields the same key. A revoked key is never made
// active again; the credential's key is then the one derived from the revoked key (and so on along
// that chain), so that a revocation does not make every later bootstrap of the credential fail.
asio::awaitable<Result<std::string, ApiError>> ensure_guest_key(const AppState& state, const db::ProjectRecord& app,
                                                                const std::string& credential) {
  const std::string& pepper = state.config->api_key_pepper;
  auto listing = state.database.list_project_api_keys(app.id);
  WEXO_CO_TRY(std::vector<auth::ApiKeyRecord> keys, co_await std::move(listing));
  std::string key = auth::derive_guest_project_key(credential, pepper);
  GuestKeyState held = guest_key_state(keys, std::string_view(key).substr(0, kKeyPrefixLength));
  for (std::size_t step = 0; held == GuestKeyState::revoked && step <= keys.size(); ++step) {
    key = auth::derive_guest_project_key(key, pepper);
    held = guest_key_state(keys, std::string_view(key).substr(0, kKeyPrefixLength));
  }
  if (held == GuestKeyState::active) co_return key;

  WEXO_CO_TRY(const Uuid key_id, auth::new_random_id());
  db::NewApiKey stored{.id = key_id,
                       .project_id = app.id,
                       .name = std::string(kGuestKeyName),
                       .agent_scope = auth::ApiKeyScopeAll{},
                       .permissions = kGuestKeyPermissions,
                       .key_prefix = key.substr(0, kKeyPrefixLength),
                       .key_hash = auth::tagged_sha256(auth::kProjectApiKeyTag, pepper, key)};
  auto creating = state.database.create_api_key(std::move(stored));
  auto created = co_await std::move(creating);
  if (created) co_return key;
  // A bootstrap of the same credential at the same time may have stored it first.
  auto relisting = state.database.list_project_api_keys(app.id);
  WEXO_CO_TRY(keys, co_await std::move(relisting));
  if (guest_key_state(keys, std::string_view(key).substr(0, kKeyPrefixLength)) == GuestKeyState::active) co_return key;
  co_return unexpected(std::move(created).error());
}

// The reply for the gateway's existing guest App, its claim digest moved to this credential's token.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> answer_existing(const AppState& state,
                                                                            const db::GuestProject& guest,
                                                                            const std::string& credential) {
  auto building = build_guest_project_bootstrap(state, guest.app, credential, guest.expires_at);
  WEXO_CO_TRY(Json reply, co_await std::move(building));
  co_return router::WithStatus<Json>{200, std::move(reply)};
}

}  // namespace

std::string guest_project_slug(std::string_view gateway_id) {
  const crypto::Sha256Digest digest = crypto::sha256(as_bytes(gateway_id));
  return "guest-" + auth::hex_lower(ByteView(digest.data(), 8));
}

asio::awaitable<Result<Json, ApiError>> build_guest_project_bootstrap(const AppState& state,
                                                                      const db::ProjectRecord& app,
                                                                      const std::string& credential,
                                                                      Timestamp expires_at) {
  const std::string& pepper = state.config->api_key_pepper;
  auto ensuring = ensure_guest_key(state, app, credential);
  WEXO_CO_TRY(std::string key, co_await std::move(ensuring));

  auto finding = primary_deployment(state, app.id, ApiError::internal());
  WEXO_CO_TRY(db::RuntimeDeploymentRow deployment, co_await std::move(finding));
  if (!deployment.remote_invocation_enabled) {
    auto updating =
        state.database.update_deployment_settings(app.id, deployment.name, std::nullopt, std::nullopt, true);
    WEXO_CO_TRY(deployment, co_await std::move(updating));
  }

  // The token handed out now is the one that claims the App.
  std::string claim_token = auth::derive_guest_claim_token(credential, pepper);
  const crypto::Sha256Digest digest = claim_digest(state, claim_token);
  auto storing = state.database.set_guest_claim_token_hash(app.id, digest);
  WEXO_CO_CHECK(co_await std::move(storing));

  Json reply = Json::object();
  reply["apiKey"] = std::move(key);
  Json app_view = Json::object();
  app_view["appId"] = app.app_id;
  app_view["id"] = app.id.to_string();
  app_view["slug"] = app.slug;
  reply["app"] = std::move(app_view);
  reply["claimToken"] = std::move(claim_token);
  Json deployment_view = Json::object();
  deployment_view["id"] = deployment.id.to_string();
  deployment_view["name"] = deployment.name;
  reply["deployment"] = std::move(deployment_view);
  reply["endpointPath"] = "/" + app.slug + "/v1";
  reply["expiresAt"] = format_rfc3339(expires_at);
  co_return reply;
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> bootstrap_guest_project(const AppState& state,
                                                                                    const net::HttpHeaders& headers) {
  const ServerConfig& config = *state.config;
  // Claiming needs user identities: without an authority there are no guest Apps at all.
  if (!config.access_token_authority_configured) co_return unexpected(ApiError::forbidden());
  const std::optional<std::string> credential = auth::project_api_key_token(headers);
  if (!credential) co_return unexpected(ApiError::unauthorized());
  auto authenticating = auth::authenticate_gateway_credential(state, headers);
  WEXO_CO_TRY(const std::string gateway_id, co_await std::move(authenticating));

  WEXO_CO_CHECK(co_await state.database.purge_expired_guest_projects());
  {
    auto finding = state.database.find_guest_project_for_gateway(gateway_id);
    WEXO_CO_TRY(const std::optional<db::GuestProject> existing, co_await std::move(finding));
    if (existing) {
      auto answering = answer_existing(state, *existing, *credential);
      co_return co_await std::move(answering);
    }
  }
  WEXO_CO_TRY(const std::int64_t active, co_await state.database.count_active_guest_projects());
  if (active >= static_cast<std::int64_t>(config.guest_capacity)) {
    co_return unexpected(ApiError::conflict("guest app capacity is temporarily unavailable"));
  }

  WEXO_CO_TRY(const Uuid app_id, auth::new_random_id());
  db::NewProject project{.id = app_id,
                         .slug = guest_project_slug(gateway_id),
                         .name = std::string(kGuestAppName),
                         .gateway_id = gateway_id};
  auto creating = state.database.create_project(std::move(project));
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(creating));
  const Timestamp expires_at = now_in_milliseconds() + config.guest_ttl;
  const std::string claim_token = auth::derive_guest_claim_token(*credential, config.api_key_pepper);
  const crypto::Sha256Digest digest = claim_digest(state, claim_token);
  auto inserting = state.database.insert_guest_project(app.id, gateway_id, digest, expires_at);
  if (auto inserted = co_await std::move(inserting); !inserted) {
    // Another call of this gateway got there first: answer its App, and leave no second one behind.
    auto deleting = state.database.delete_project(app.id);
    (void)co_await std::move(deleting);
    auto finding = state.database.find_guest_project_for_gateway(gateway_id);
    WEXO_CO_TRY(const std::optional<db::GuestProject> existing, co_await std::move(finding));
    if (!existing) co_return unexpected(std::move(inserted).error());
    auto answering = answer_existing(state, *existing, *credential);
    co_return co_await std::move(answering);
  }
  auto building = build_guest_project_bootstrap(state, app, *credential, expires_at);
  WEXO_CO_TRY(Json reply, co_await std::move(building));
  co_return router::WithStatus<Json>{201, std::move(reply)};
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_guest_gateway_enrollment(
    const AppState& state, const net::HttpHeaders& headers) {
  const std::optional<std::string> key = auth::project_api_key_token(headers);
  if (!key) co_return unexpected(ApiError::unauthorized());
  // Every key begins with the prefix: any other token is no key, refused without a lookup.
  if (!key->starts_with(kProjectApiKeyPrefix)) co_return unexpected(ApiError::forbidden());
  const crypto::Sha256Digest digest = auth::tagged_sha256(auth::kProjectApiKeyTag, state.config->api_key_pepper, *key);
  auto looking = state.database.get_api_key_by_hash(digest);
  auto found = co_await std::move(looking);
  if (!found) {
    // An unknown or revoked key is Forbidden like every other refusal of this route.
    if (found.error().kind() == ApiError::Kind::Forbidden || found.error().kind() == ApiError::Kind::NotFound)
      co_return unexpected(ApiError::forbidden());
    co_return unexpected(std::move(found).error());
  }
  if (found->permissions.project == auth::ResourcePermission::none) co_return unexpected(ApiError::forbidden());
  WEXO_CO_TRY(const bool live, co_await state.database.is_live_guest_project(found->project_id));
  if (!live) co_return unexpected(ApiError::forbidden());
  WEXO_CO_TRY(const db::ProjectRecord app, co_await state.database.get_project(found->project_id));
  auto finding = primary_deployment(state, app.id, ApiError::not_found());
  WEXO_CO_TRY(const db::RuntimeDeploymentRow deployment, co_await std::move(finding));
  auto issuing = create_agent_gateway_enrollment(state, deployment, app, db::guest_owner_id(app.id));
  co_return co_await std::move(issuing);
}

asio::awaitable<Result<Json, ApiError>> claim_guest_project(const AppState& state, const net::HttpHeaders& headers,
                                                            router::JsonBody<ClaimGuestProject> body) {
  WEXO_CO_TRY(const auth::AuthorizedOperator caller,
              auth::require_operator(state, headers, auth::DeploymentOperation::project_write));
  // Only a user can own the App: not the admin key, nor a subject that names an owner of the system's.
  if (caller.is_admin() || is_reserved_owner(caller.claims->subject)) co_return unexpected(ApiError::forbidden());
  const std::string token(trim_whitespace(body->claim_token));
  if (!is_claim_token_form(token)) co_return unexpected(ApiError::unauthorized());
  const crypto::Sha256Digest digest = claim_digest(state, token);
  auto claiming = state.database.claim_guest_project(digest, caller.claims->subject);
  WEXO_CO_TRY(const Uuid app_id, co_await std::move(claiming));
  WEXO_CO_TRY(const db::ProjectRecord app, co_await state.database.get_project(app_id));
  Json out = Json::object();
  out["app"] = project_json(app);
  co_return out;
}

}  // namespace wexo::server::api
