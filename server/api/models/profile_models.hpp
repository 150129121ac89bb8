/*
 * Maps the JSON bodies of the agent-profile routes onto plain structs. The structs come first; the
 * RecordTraits specializations in wexo::json then list the wire keys, and the codec fills the
 * members from those lists. Three records derive from ProfileVersionContent and share its keys
 * through WEXO_PROFILE_CONTENT_FIELDS, so a new content key is added once to the base and once to
 * the macro. The traits of two server::db types are here as well, because the bodies nest them in
 * vectors.
 */
#pragma once
// Request bodies of the agent-profile routes, decoded by the record codec. CreateProfile and
// UpdateProfile skip unknown keys; every other record refuses them. The follow-up checks of the
// version content are validate_profile_version_draft (server/api/profiles).

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/uuid_codec.hpp"
#include "common/json/value.hpp"
#include "common/uuid.hpp"
#include "server/db/profile_rows.hpp"

namespace wexo::server::api {

using db::ProfileCapabilityDraft;
using db::ProfileRolloutAllocation;

// The six keys that make up one version's content, shared by three records.
struct ProfileVersionContent {
  // These start as {} and not as the null of a bare Json, so a struct built in code matches one
  // decoded from a body without the keys, where with_default supplies {} too.
  Json persona = Json::object();
  Json runtime = Json::object();
  Json presentation = Json::object();
  Json source = Json::object();
  std::vector<ProfileCapabilityDraft> capabilities;
  std::optional<std::string> change_summary;
};

// POST /v1/profiles, POST /v1/apps/{slug}/profiles.
struct CreateProfile : ProfileVersionContent {
  std::optional<Uuid> project_id;
  std::optional<std::string> slug;
  std::string name;
  std::optional<std::string> description;
};

// PATCH /v1/profiles/{id}, PATCH /v1/apps/{slug}/profiles/{id}: absent and null leave a value as it is.
struct UpdateProfile {
  std::optional<std::string> slug;
  std::optional<std::string> name;
  // As null reads like an absent key, it does not clear the description; an empty string is still
  // a value and differs from none.
  std::optional<std::string> description;
};

// POST /v1/apps/{slug}/profiles/{id}/versions.
struct CreateProfileVersion : ProfileVersionContent {};

// One element of ImportProjectProfile.versions.
struct ImportProfileVersion : ProfileVersionContent {
  // Plain text and not a Uuid, so decoding does not check its form.
  std::string archive_id;
};

// POST /v1/apps/{slug}/profiles/import.
struct ImportProjectProfile {
  std::string archive_id;
  std::optional<std::string> slug;
  std::string name;
  std::optional<std::string> description;
  // Decoding reads this key by itself and does not compare it with the archiveId of the listed
  // versions.
  std::string active_version_id;
  std::vector<ImportProfileVersion> versions;
};

// PUT /v1/apps/{slug}/profiles/{id}/rollout.
struct SetProfileRollout {
  std::vector<ProfileRolloutAllocation> allocations;
};

// POST /v1/apps/{slug}/profiles/{id}/source/sync.
struct SyncProfileSource {
  std::optional<std::string> change_summary;
};

// POST /v1/apps/{slug}/profiles/{id}/test.
struct TestProfile {
  std::optional<Uuid> version_id;
  // The same default stands in the traits of TestProfile; change both together, or structs built
  // in code and decoded bodies will differ.
  std::string capability = "chat";
  // Raw Json, so the value may be of whatever JSON kind the caller sends.
  Json input;
  std::optional<std::string> user;
};

namespace detail {
// Passed to with_default as a function because a Json object cannot be a constant inside the
// constexpr field lists, while a literal such as "chat" can.
inline Json empty_object() { return Json::object(); }
}  // namespace detail

}  // namespace wexo::server::api

namespace wexo::json {

// The content keys are members of the shared base; each record names them as its own members.
#define WEXO_CONTENT_MEMBER(T, type, member) static_cast<type T::*>(&T::member)
// On a derived T, &T::persona still has the type of a pointer to a member of the base; the cast
// makes it a member of T, so all fields of one tuple refer to the same record type. The list ends
// without a comma and can be spliced into std::tuple{...} after other fields. A member type with a
// comma in its template arguments would be split into two macro arguments by WEXO_CONTENT_MEMBER.
#define WEXO_PROFILE_CONTENT_FIELDS(T)                                                                             \
  with_default("persona", WEXO_CONTENT_MEMBER(T, Json, persona), server::api::detail::empty_object),               \
      with_default("runtime", WEXO_CONTENT_MEMBER(T, Json, runtime), server::api::detail::empty_object),           \
      with_default("presentation", WEXO_CONTENT_MEMBER(T, Json, presentation), server::api::detail::empty_object), \
      with_default("source", WEXO_CONTENT_MEMBER(T, Json, source), server::api::detail::empty_object),             \
      with_default("capabilities",                                                                                 \
                   WEXO_CONTENT_MEMBER(T, std::vector<server::db::ProfileCapabilityDraft>, capabilities)),         \
      optional("changeSummary", WEXO_CONTENT_MEMBER(T, std::optional<std::string>, change_summary))

// The refusal of unknown keys applies to each nested draft too: a misspelt "configs" in a
// capability is an error even within a CreateProfile body, which skips unknown keys at its own
// level.
template <>
struct RecordTraits<server::db::ProfileCapabilityDraft> {
  using T = server::db::ProfileCapabilityDraft;
  static constexpr std::string_view name = "ProfileCapabilityDraft";
  static constexpr auto fields =
      std::tuple{field("kind", &T::kind),
                 field("providerType", &T::provider_type),
                 field("providerKey", &T::provider_key),
                 optional("resourceId", &T::resource_id),
                 with_default("config", &T::config, server::api::detail::empty_object),
                 with_default("inputSchema", &T::input_schema, server::api::detail::empty_object),
                 with_default("outputSchema", &T::output_schema, server::api::detail::empty_object)};
};

template <>
struct RecordTraits<server::api::CreateProfile> {
  using T = server::api::CreateProfile;
  static constexpr std::string_view name = "CreateProfile";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  // {"name":"Helper"} is a sufficient body: the four documents become {}, the capability list is
  // empty and the optionals stay none.
  static constexpr auto fields =
      std::tuple{optional("projectId", &T::project_id), optional("slug", &T::slug), field("name", &T::name),
                 optional("description", &T::description), WEXO_PROFILE_CONTENT_FIELDS(T)};
};

template <>
struct RecordTraits<server::api::UpdateProfile> {
  using T = server::api::UpdateProfile;
  static constexpr std::string_view name = "UpdateProfile";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  // With all three keys optional, {} decodes to three nones and so asks for no change.
  static constexpr auto fields =
      std::tuple{optional("slug", &T::slug), optional("name", &T::name), optional("description", &T::description)};
};

template <>
struct RecordTraits<server::api::CreateProfileVersion> {
  using T = server::api::CreateProfileVersion;
  static constexpr std::string_view name = "CreateProfileVersion";
  // No content key is required, so {} describes a version with empty documents and no
  // capabilities.
  static constexpr auto fields = std::tuple{WEXO_PROFILE_CONTENT_FIELDS(T)};
};

template <>
struct RecordTraits<server::api::ImportProfileVersion> {
  using T = server::api::ImportProfileVersion;
  static constexpr std::string_view name = "ImportProfileVersion";
  static constexpr auto fields = std::tuple{field("archiveId", &T::archive_id), WEXO_PROFILE_CONTENT_FIELDS(T)};
};

template <>
struct RecordTraits<server::api::ImportProjectProfile> {
  using T = server::api::ImportProjectProfile;
  static constexpr std::string_view name = "ImportProjectProfile";
  static constexpr auto fields = std::tuple{field("archiveId", &T::archive_id),
                                            optional("slug", &T::slug),
                                            field("name", &T::name),
                                            optional("description", &T::description),
                                            field("activeVersionId", &T::active_version_id),
                                            field("versions", &T::versions)};
};

// The traits of an element type stand before those of the record that nests it, so the
// specialization is declared before anything can instantiate it.
template <>
struct RecordTraits<server::db::ProfileRolloutAllocation> {
  using T = server::db::ProfileRolloutAllocation;
  static constexpr std::string_view name = "ProfileRolloutAllocation";
  static constexpr auto fields = std::tuple{field("versionId", &T::version_id), field("weightBps", &T::weight_bps)};
};

template <>
struct RecordTraits<server::api::SetProfileRollout> {
  using T = server::api::SetProfileRollout;
  static constexpr std::string_view name = "SetProfileRollout";
  static constexpr auto fields = std::tuple{field("allocations", &T::allocations)};
};

template <>
struct RecordTraits<server::api::SyncProfileSource> {
  using T = server::api::SyncProfileSource;
  static constexpr std::string_view name = "SyncProfileSource";
  static constexpr auto fields = std::tuple{optional("changeSummary", &T::change_summary)};
};

template <>
struct RecordTraits<server::api::TestProfile> {
  using T = server::api::TestProfile;
  static constexpr std::string_view name = "TestProfile";
  // input is the one key listed with field; {"input":"hi"} tests the "chat" capability with no
  // version or user named.
  static constexpr auto fields =
      std::tuple{optional("versionId", &T::version_id), with_default("capability", &T::capability, "chat"),
                 field("input", &T::input), optional("user", &T::user)};
};

#undef WEXO_PROFILE_CONTENT_FIELDS
#undef WEXO_CONTENT_MEMBER

}  // namespace wexo::json
