#pragma once
// Project API keys as the rest of the Server sees them: the permission set, the agent scope and the
// stored key record (never its secret or digest), with their JSON forms.
//
// The permission set is stored whole, as compact JSON text, in the `permissions` column:
//   {"chatCompletions":"access","embeddings":"access","speech":"none",...,"project":"none"}
// and read back with the same rules as a request body (a missing `embeddings` reads as "none").

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/error.hpp"
#include "common/json/uuid_codec.hpp"
#include "common/result.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"

namespace wexo::server::auth {

// Whether a key may call one family of invocation endpoints ("none" < "access").
enum class EndpointPermission : std::uint8_t { none, access };
// How far a key may touch one kind of resource ("none" < "read" < "write").
enum class ResourcePermission : std::uint8_t { none, read, write };

// The permission set of one key. JSON keys are the member names; the declared order is the order of
// the stored text, of the array form and of every key list in an error message.
struct ApiKeyPermissions {
  EndpointPermission chatCompletions = EndpointPermission::none;
  EndpointPermission embeddings = EndpointPermission::none;  // the one key that may be absent
  EndpointPermission speech = EndpointPermission::none;
  EndpointPermission transcriptions = EndpointPermission::none;
  EndpointPermission realtime = EndpointPermission::none;
  EndpointPermission runtime = EndpointPermission::none;
  ResourcePermission agents = ResourcePermission::none;
  ResourcePermission project = ResourcePermission::none;

  bool operator==(const ApiKeyPermissions&) const = default;
};

// Whether the permissions reach an invocation of `capability_kind`: "chat" and "tool" need
// chatCompletions, "embedding" embeddings, "speech" speech, "transcription" transcriptions, "realtime"
// realtime; any other kind, and none, is refused.
bool allows_capability(const ApiKeyPermissions& permissions, const std::optional<std::string>& capability_kind);

// What a new key gets when its create request names no permissions: chat completions and embeddings.
inline constexpr ApiKeyPermissions kDefaultApiKeyPermissions{.chatCompletions = EndpointPermission::access,
                                                             .embeddings = EndpointPermission::access};

// The compact JSON text stored in the `permissions` column, keys in declared order.
std::string permissions_stored_text(const ApiKeyPermissions& permissions);
// A stored text read back (the rules of a request body).
Result<ApiKeyPermissions, json::JsonError> parse_permissions_text(std::string_view text);

// Which agent profiles of its App a key may reach: {"mode":"all"} or
// {"mode":"selected","profileIds":[...]}.
struct ApiKeyScopeAll {
  bool operator==(const ApiKeyScopeAll&) const = default;
};
struct ApiKeyScopeSelected {
  std::vector<Uuid> profileIds;  // as received; stored keys hold them ascending
  bool operator==(const ApiKeyScopeSelected&) const = default;
};
using ApiKeyAgentScope = std::variant<ApiKeyScopeAll, ApiKeyScopeSelected>;

inline bool is_selected(const ApiKeyAgentScope& scope) { return std::holds_alternative<ApiKeyScopeSelected>(scope); }
// "all" or "selected": the `scope_mode` column.
std::string_view scope_mode(const ApiKeyAgentScope& scope);

// One stored project API key, without its secret or digest.
struct ApiKeyRecord {
  Uuid id;
  Uuid project_id;
  std::string name;
  ApiKeyAgentScope agent_scope;
  ApiKeyPermissions permissions;
  std::string key_prefix;  // the first 18 characters of the key
  Timestamp created_at;
  std::optional<Timestamp> revoked_at;  // none while the key is active

  bool operator==(const ApiKeyRecord&) const = default;
};

}  // namespace wexo::server::auth

template <>
struct wexo::json::EnumTraits<wexo::server::auth::EndpointPermission> {
  using E = wexo::server::auth::EndpointPermission;
  static constexpr std::array words = {word("none", E::none), word("access", E::access)};
};

template <>
struct wexo::json::EnumTraits<wexo::server::auth::ResourcePermission> {
  using E = wexo::server::auth::ResourcePermission;
  static constexpr std::array words = {word("none", E::none), word("read", E::read), word("write", E::write)};
};

template <>
struct wexo::json::RecordTraits<wexo::server::auth::ApiKeyPermissions> {
  using P = wexo::server::auth::ApiKeyPermissions;
  static constexpr std::string_view name = "ApiKeyPermissions";
  static constexpr auto fields = std::tuple{field("chatCompletions", &P::chatCompletions),
                                            with_default("embeddings", &P::embeddings).array_required(),
                                            field("speech", &P::speech),
                                            field("transcriptions", &P::transcriptions),
                                            field("realtime", &P::realtime),
                                            field("runtime", &P::runtime),
                                            field("agents", &P::agents),
                                            field("project", &P::project)};
};

template <>
struct wexo::json::RecordTraits<wexo::server::auth::ApiKeyScopeAll> {
  static constexpr std::string_view name = "variant ApiKeyAgentScope::All";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{};
};

template <>
struct wexo::json::RecordTraits<wexo::server::auth::ApiKeyScopeSelected> {
  using S = wexo::server::auth::ApiKeyScopeSelected;
  static constexpr std::string_view name = "variant ApiKeyAgentScope::Selected";
  static constexpr auto fields = std::tuple{field("profileIds", &S::profileIds)};
};

template <>
struct wexo::json::TaggedTraits<wexo::server::auth::ApiKeyAgentScope> {
  static constexpr std::string_view name = "ApiKeyAgentScope";
  static constexpr std::string_view tag = "mode";
  static constexpr std::array<std::string_view, 2> words = {"all", "selected"};
};
