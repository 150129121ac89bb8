#pragma once
// The rows through which the Server reads Apps (`projects`) and what the App queries hand back: the
// row with the ids of the App's agent bindings. Decoded by column name; every statement that yields
// a ProjectRow selects its ten columns under these names.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/sql/row_decoder.hpp"
#include "common/sql/sql_type.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"

// The ten ProjectRow columns, for SELECT lists and RETURNING clauses (the same in both dialects).
#define WEXO_PROJECT_COLUMNS \
  "id, app_id, owner_user_id, slug, name, description, gateway_id, enabled, created_at, updated_at"

namespace wexo::server::db {

struct ProjectRow {
  Uuid id;
  std::string app_id;  // "wexo_app_" and 64 lower-case hex digits; NULL fails the decoding
  std::optional<std::string> owner_user_id;
  std::string slug;
  std::string name;
  std::optional<std::string> description;
  std::string gateway_id;  // may be empty: no gateway
  bool enabled = true;
  Timestamp created_at;
  Timestamp updated_at;
};

// A ProjectRow with the `binding_id`s of its `project_bindings` rows.
struct ProjectRecord : ProjectRow {
  std::vector<Uuid> binding_ids;
};

// An App that a gateway serves: its id and slug.
struct GatewayProjectRow {
  Uuid id;
  std::string slug;
  bool operator==(const GatewayProjectRow&) const = default;
};

// What a new App is made of; the App id is made by Database::create_project.
struct NewProject {
  Uuid id;
  std::optional<std::string> owner_user_id;
  std::string slug;
  std::string name;
  std::optional<std::string> description;
  std::string gateway_id;  // empty: the App names no gateway
  // Must be empty: a binding is listed on an App only when its profile is one of the App's, and a new
  // App has no profile yet (check_project_bindings refuses any other list).
  std::vector<Uuid> binding_ids;
};

// A partial change of an App; absent fields keep their value.
struct ProjectUpdate {
  std::optional<std::string> slug;
  std::optional<std::string> name;
  // Absent: keep. Present with none: clear (NULL).
  std::optional<std::optional<std::string>> description;
  // Also moves the primary deployment's gateway assignment from the old gateway id to this one.
  std::optional<std::string> gateway_id;
  std::optional<bool> enabled;
  // Replaces the App's bindings with exactly these, in this order: at most 256, each a binding of one
  // of the App's profiles.
  std::optional<std::vector<Uuid>> binding_ids;
};

}  // namespace wexo::server::db

template <>
struct wexo::sql::RowTraits<wexo::server::db::ProjectRow> {
  using R = wexo::server::db::ProjectRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("app_id", &R::app_id),
                                             column("owner_user_id", &R::owner_user_id),
                                             column("slug", &R::slug),
                                             column("name", &R::name),
                                             column("description", &R::description),
                                             column("gateway_id", &R::gateway_id),
                                             column("enabled", &R::enabled),
                                             column("created_at", &R::created_at),
                                             column("updated_at", &R::updated_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::GatewayProjectRow> {
  using R = wexo::server::db::GatewayProjectRow;
  static constexpr auto columns = std::tuple{column("id", &R::id), column("slug", &R::slug)};
};
