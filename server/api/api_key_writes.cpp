/*
 * Builds and edits project API keys, applying the field rules before anything reaches the
 * database. Creation confirms the App, normalises the scope and name, generates the secret and
 * stores only its prefix and digest. Editing loads the current record first, because its App and
 * revocation state decide which changes are allowed. Both wrap their result with api_key_answer,
 * but only creation passes the key text to its view.
 */
#include "server/api/api_key_writes.hpp"

#include <string>

#include "common/token_prefixes.hpp"
#include "server/api/validation/field_rules.hpp"
#include "server/auth/random_secret.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/api_key_rows.hpp"
#include "server/db/project_rows.hpp"

namespace wexo::server::api {

namespace {

constexpr std::string_view kDefaultKeyName = "Project key";
// Of the 72 characters of a key, 64 are hex digits, so the fixed prefix takes 8 and the stored
// part shows 10 of the random digits.
constexpr std::size_t kKeyPrefixLength = 18;

// The key text and the key's id; Internal when the random source fails (no key is stored then).
Result<std::pair<std::string, Uuid>, ApiError> generate_key() {
  WEXO_TRY(std::string text, auth::new_prefixed_secret(kProjectApiKeyPrefix));
  WEXO_TRY(Uuid id, auth::new_random_id());
  return std::pair{std::move(text), id};
}

}  // namespace

Json api_key_answer(Json view) {
  Json out = Json::object();
  out["apiKey"] = std::move(view);
  return out;
}

asio::awaitable<Result<Json, ApiError>> create_project_api_key(const AppState& state, CreateApiKey body) {
  // Only the existence of the App matters here; the record is dropped, and a failure ends the call
  // before a secret is generated.
  WEXO_CO_CHECK(co_await state.database.get_project(body.projectId));
  WEXO_CO_TRY(auto scope, normalize_api_key_profile_ids(std::move(body.agentScope)));
  std::string name(kDefaultKeyName);
  // Only an absent name gets the default; a blank one is sent to the check and refused.
  if (body.name) {
    WEXO_CO_TRY(name, required_text_field("name", *body.name, kMaxApiKeyNameBytes));
  }
  WEXO_CO_TRY(auto generated, generate_key());
  auto& [text, id] = generated;
  // The prefix and the digest are both derived from `text`, which must not be moved from because
  // the answer below still needs it in full.
  db::NewApiKey key{.id = id,
                    .project_id = body.projectId,
                    .name = std::move(name),
                    .agent_scope = std::move(*scope),
                    .permissions = body.permissions,
                    .key_prefix = text.substr(0, kKeyPrefixLength),
                    .key_hash = auth::tagged_sha256(auth::kProjectApiKeyTag, state.config->api_key_pepper, text)};
  auto creating = state.database.create_api_key(std::move(key));
  WEXO_CO_TRY(auto record, co_await std::move(creating));
  co_return api_key_answer(created_api_key_json(record, text));
}

asio::awaitable<Result<Json, ApiError>> update_project_api_key(const AppState& state, Uuid id, UpdateApiKey body,
                                                               std::optional<Uuid> route_project) {
  WEXO_CO_TRY(auto current, co_await state.database.get_api_key(id));
  if (route_project && current.project_id != *route_project) co_return unexpected(ApiError::not_found());
  if (current.revoked_at) co_return unexpected(ApiError::conflict("revoked API keys cannot be edited"));
  // The empty-body test hangs on the else branch, so a body with nothing but `projectId` counts as
  // an edit.
  if (body.projectId) {
    const Uuid target = *body.projectId;
    if (route_project && target != *route_project) {
      co_return unexpected(ApiError::invalid("an API key cannot be moved through a project-scoped route"));
    }
    WEXO_CO_CHECK(co_await state.database.get_project(target));
    // For a key in App A, a body naming B without `agentScope` is Invalid, while one naming A
    // again passes.
    if (target != current.project_id && !body.agentScope) {
      co_return unexpected(ApiError::invalid("agentScope is required when moving an API key to another project"));
    }
  } else if (!body.name && !body.agentScope && !body.permissions) {
    co_return unexpected(ApiError::invalid("at least one API key field is required"));
  }
  db::ApiKeyChange change{.project_id = body.projectId, .permissions = body.permissions};
  // This moves the scope out of the body, so it must follow the tests above that ask whether a
  // scope was sent.
  WEXO_CO_TRY(change.agent_scope, normalize_api_key_profile_ids(std::move(body.agentScope)));
  if (body.name) {
    WEXO_CO_TRY(change.name, required_text_field("name", *body.name, kMaxApiKeyNameBytes));
  }
  auto updating = state.database.update_api_key(id, std::move(change));
  WEXO_CO_TRY(auto record, co_await std::move(updating));
  co_return api_key_answer(api_key_json(record));
}

}  // namespace wexo::server::api
