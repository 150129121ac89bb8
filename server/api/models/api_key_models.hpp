#pragma once
// The JSON forms of the project API key routes: the request records CreateApiKey and UpdateApiKey
// and the key views. The permission set and the agent scope themselves are in server/auth/api_key.hpp.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/uuid_codec.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/auth/api_key.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

// POST /v1/api-keys and /v1/apps/{slug}/api-keys. Unknown keys are skipped; `agentScope` and
// `permissions` may be absent (All, the default set) but not null.
struct CreateApiKey {
  Uuid projectId;
  std::optional<std::string> name;
  auth::ApiKeyAgentScope agentScope;
  auth::ApiKeyPermissions permissions = auth::kDefaultApiKeyPermissions;
};

// PATCH /v1/api-keys/{id} and /v1/apps/{slug}/api-keys/{id}. Unknown keys are refused; null is the
// same as absent for every key.
struct UpdateApiKey {
  std::optional<Uuid> projectId;
  std::optional<std::string> name;
  std::optional<auth::ApiKeyAgentScope> agentScope;
  std::optional<auth::ApiKeyPermissions> permissions;
};

inline constexpr const char* kSelectedProfileCountOutOfRange =
    "selected profile access requires between 1 and 256 profiles";

// The profile ids of a selected scope as create and update store them: ascending, without repeats,
// 1 to 256 of them (else Invalid "selected profile access requires between 1 and 256 profiles").
Result<std::vector<Uuid>, ApiError> normalize_scope_profile_ids(std::vector<Uuid> profile_ids);
// The same applied to a requested scope: none and All pass untouched, Selected gets its list
// normalised.
Result<std::optional<auth::ApiKeyAgentScope>, ApiError> normalize_api_key_profile_ids(
    std::optional<auth::ApiKeyAgentScope> scope);

// The key view: agentScope, createdAt, id, keyPrefix, name, permissions, projectId, revokedAt (null
// while active). Never the digest.
Json api_key_json(const auth::ApiKeyRecord& key);
// The same with `key`, the plaintext key, shown only in the create answer.
Json created_api_key_json(const auth::ApiKeyRecord& key, std::string_view plaintext_key);

}  // namespace wexo::server::api

template <>
struct wexo::json::RecordTraits<wexo::server::api::CreateApiKey> {
  using C = wexo::server::api::CreateApiKey;
  static constexpr std::string_view name = "CreateApiKey";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{
      field("projectId", &C::projectId), optional("name", &C::name), with_default("agentScope", &C::agentScope),
      with_default("permissions", &C::permissions, wexo::server::auth::kDefaultApiKeyPermissions)};
};

template <>
struct wexo::json::RecordTraits<wexo::server::api::UpdateApiKey> {
  using U = wexo::server::api::UpdateApiKey;
  static constexpr std::string_view name = "UpdateApiKey";
  static constexpr auto fields =
      std::tuple{optional("projectId", &U::projectId), optional("name", &U::name),
                 optional("agentScope", &U::agentScope), optional("permissions", &U::permissions)};
};
