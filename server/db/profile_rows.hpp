#pragma once
// Agent profile rows as the database returns them, and the plain inputs of the profile writes.
// Rows are decoded by column name; UUIDs, times and JSON documents take each dialect's stored form.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/value.hpp"
#include "common/sql/row_decoder.hpp"
#include "common/sql/sql_type.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"

namespace wexo::server::db {

// One row of agent_profiles.
struct AgentProfileRow {
  Uuid id;
  std::optional<Uuid> project_id;  // none: a profile of no App
  std::string slug;
  std::string name;
  std::optional<std::string> description;
  std::optional<Uuid> active_version_id;
  std::optional<Timestamp> archived_at;
  Timestamp created_at;
  Timestamp updated_at;
};

// One row of agent_profile_versions.
struct ProfileVersionRow {
  Uuid id;
  Uuid profile_id;
  std::int32_t version_number = 0;
  Json persona;
  Json runtime;
  Json presentation;
  Json source;  // members read by the server: type, managed, resourceId, providerKey
  std::string content_hash;
  std::optional<std::string> change_summary;
  std::optional<Timestamp> archived_at;
  Timestamp created_at;
};

// One row of agent_profile_capabilities.
struct ProfileCapabilityRow {
  Uuid id;
  Uuid profile_version_id;
  std::string kind;
  std::string provider_type;
  std::string provider_key;
  std::optional<std::string> resource_id;
  Json config;
  Json input_schema;
  Json output_schema;
  Timestamp created_at;
};

// One row of agent_profile_rollouts.
struct ProfileRolloutRow {
  Uuid profile_id;
  Uuid profile_version_id;
  std::int32_t weight_bps = 0;  // basis points, 1 to 10000
  Timestamp created_at;
  Timestamp updated_at;
};

// One row of the profile resolution join: a capability of a profile version, with the profile and
// the version it belongs to.
// What an unpinned invocation of a profile chooses its version from: the active version and the
// rollout rows, in the order the rollout bucket walks them (their created_at is not read).
struct ProfileVersionChoices {
  Uuid profile_id;
  std::optional<Uuid> active_version_id;
  std::vector<ProfileRolloutRow> rollout;
};

struct ResolvedProfileCapabilityRow {
  Uuid profile_id;
  std::string profile_slug;
  std::string profile_name;
  Uuid profile_version_id;
  std::int32_t version_number = 0;
  Uuid capability_id;
  std::string capability_kind;
  std::string provider_type;
  std::string provider_key;
  std::optional<std::string> resource_id;
  Json capability_config;
  Json persona;
  Json runtime;
  Json presentation;
  Json source;
};

// One row of an App's archived-agents listing: an archived profile with one of its bindings, or with
// empty binding values when it has none. Every field is filled (the query supplies the fallbacks).
struct ArchivedAgentRow {
  Uuid profile_id;
  std::string name;
  std::string gateway_id;     // the binding's gateway, else empty
  std::string agent_id;       // the binding's agent, else the source's resourceId, else the slug
  std::string provider_key;   // binding config, else oldest capability, else the source's, else empty
  std::string provider_type;  // binding provider, else oldest capability, else the source's type, else "custom"
};

// A (provider key, resource id) pair that an active version of an unarchived profile of an App
// serves through one of its capabilities (list_profile_agent_refs).
struct ProfileAgentRef {
  std::string provider_key;
  std::string resource_id;  // the capability's, else the version source's resourceId
};

// One profile of an App's agent list (list_profiles_with_active_version).
struct ActiveProfileSummary {
  Uuid id;
  std::string slug;
  std::string name;
  std::optional<std::string> description;
  std::int32_t version_number = 0;            // of the active version
  Json presentation;                          // of the active version
  std::vector<std::string> capability_kinds;  // distinct kinds of the active version, sorted
};

// One capability of a version before it is stored (request element `ProfileCapabilityDraft`).
struct ProfileCapabilityDraft {
  std::string kind;
  std::string provider_type;
  std::string provider_key;
  std::optional<std::string> resource_id;
  Json config = Json::object();
  Json input_schema = Json::object();
  Json output_schema = Json::object();
};

// One allocation of a rollout replacement (request element `ProfileRolloutAllocation`).
struct ProfileRolloutAllocation {
  Uuid version_id;
  std::int32_t weight_bps = 0;
};

// The content of a new profile version (create_profile_version). Stored as given: checking it is the
// caller's task, and the schema refuses what it cannot hold.
struct NewProfileVersion {
  Json persona = Json::object();
  Json runtime = Json::object();
  Json presentation = Json::object();
  Json source = Json::object();
  std::vector<ProfileCapabilityDraft> capabilities;  // stored in this order
  std::optional<std::string> change_summary;
};

}  // namespace wexo::server::db

template <>
struct wexo::sql::RowTraits<wexo::server::db::AgentProfileRow> {
  using R = wexo::server::db::AgentProfileRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("project_id", &R::project_id),
                                             column("slug", &R::slug),
                                             column("name", &R::name),
                                             column("description", &R::description),
                                             column("active_version_id", &R::active_version_id),
                                             column("archived_at", &R::archived_at),
                                             column("created_at", &R::created_at),
                                             column("updated_at", &R::updated_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::ProfileVersionRow> {
  using R = wexo::server::db::ProfileVersionRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("profile_id", &R::profile_id),
                                             column("version_number", &R::version_number),
                                             column("persona", &R::persona),
                                             column("runtime", &R::runtime),
                                             column("presentation", &R::presentation),
                                             column("source", &R::source),
                                             column("content_hash", &R::content_hash),
                                             column("change_summary", &R::change_summary),
                                             column("archived_at", &R::archived_at),
                                             column("created_at", &R::created_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::ProfileCapabilityRow> {
  using R = wexo::server::db::ProfileCapabilityRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("profile_version_id", &R::profile_version_id),
                                             column("kind", &R::kind),
                                             column("provider_type", &R::provider_type),
                                             column("provider_key", &R::provider_key),
                                             column("resource_id", &R::resource_id),
                                             column("config", &R::config),
                                             column("input_schema", &R::input_schema),
                                             column("output_schema", &R::output_schema),
                                             column("created_at", &R::created_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::ProfileRolloutRow> {
  using R = wexo::server::db::ProfileRolloutRow;
  static constexpr auto columns = std::tuple{
      column("profile_id", &R::profile_id), column("profile_version_id", &R::profile_version_id),
      column("weight_bps", &R::weight_bps), column("created_at", &R::created_at), column("updated_at", &R::updated_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::ResolvedProfileCapabilityRow> {
  using R = wexo::server::db::ResolvedProfileCapabilityRow;
  static constexpr auto columns = std::tuple{column("profile_id", &R::profile_id),
                                             column("profile_slug", &R::profile_slug),
                                             column("profile_name", &R::profile_name),
                                             column("profile_version_id", &R::profile_version_id),
                                             column("version_number", &R::version_number),
                                             column("capability_id", &R::capability_id),
                                             column("capability_kind", &R::capability_kind),
                                             column("provider_type", &R::provider_type),
                                             column("provider_key", &R::provider_key),
                                             column("resource_id", &R::resource_id),
                                             column("capability_config", &R::capability_config),
                                             column("persona", &R::persona),
                                             column("runtime", &R::runtime),
                                             column("presentation", &R::presentation),
                                             column("source", &R::source)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::ArchivedAgentRow> {
  using R = wexo::server::db::ArchivedAgentRow;
  static constexpr auto columns =
      std::tuple{column("profile_id", &R::profile_id),     column("name", &R::name),
                 column("gateway_id", &R::gateway_id),     column("agent_id", &R::agent_id),
                 column("provider_key", &R::provider_key), column("provider_type", &R::provider_type)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::ProfileAgentRef> {
  using R = wexo::server::db::ProfileAgentRef;
  static constexpr auto columns =
      std::tuple{column("provider_key", &R::provider_key), column("resource_id", &R::resource_id)};
};
