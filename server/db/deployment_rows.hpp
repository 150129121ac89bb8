/*
 * Holds the plain structs that the deployment queries return or take, the column lists as string
 * macros, and the RowTraits specialisations that tie column names to struct members. A query
 * splices a macro into its SQL text, and the row decoder then fills the struct through the
 * matching columns tuple. A stored column therefore stands in three places (struct, macro and
 * traits), which have to change together. The New... structs and DistributionRegistration have no
 * traits here, because they carry parameters or results assembled in code.
 */
#pragma once
// Rows of the deployment tables: `runtime_deployments`, `runtime_distributions` and
// `runtime_deployment_apply_states`, decoded by column name.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "common/sql/row_decoder.hpp"
#include "common/sql/sql_type.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"

namespace wexo::server::db {

struct RuntimeDeploymentRow {
  Uuid id;
  Uuid project_id;
  std::string name;
  bool is_primary = false;
  bool config_sync_enabled = true;
  std::string trace_mode;  // "off", "summary" or "full" as stored
  bool remote_invocation_enabled = false;
  // Empty when the column is NULL, so "no active release" stays distinct from any version number.
  std::optional<std::int64_t> active_release_version;
  Timestamp created_at;
  Timestamp updated_at;
};

// What a new non-primary deployment is made of.
struct NewRuntimeDeployment {
  // The caller supplies the id; create_deployment binds it as given and does not ask the database
  // for one.
  Uuid id;
  Uuid project_id;
  std::string name;
  bool config_sync_enabled = true;
  // Has no default here: left unset it is bound as an empty string, since the INSERT names the
  // column and so bypasses any column default.
  std::string trace_mode;
  bool remote_invocation_enabled = false;
};

struct RuntimeDistributionRow {
  Uuid id;
  Uuid project_id;
  Uuid deployment_id;
  std::string name;
  std::string public_id;
  std::string status;  // "active" or "revoked"
  // Registration is refused once the number of registered machines reaches this value. With 3, the
  // third machine sees a count of 2 and is admitted, and a fourth sees 3 and is refused; the
  // default 0 admits no new machine.
  std::int64_t max_gateways = 0;
  Timestamp created_at;
  std::optional<Timestamp> revoked_at;
};

// What create_runtime_distribution stores; status, creation and revocation times take their defaults.
struct NewRuntimeDistribution {
  Uuid id;
  Uuid project_id;
  Uuid deployment_id;
  std::string name;
  std::string public_id;
  std::int64_t max_gateways = 0;
};

struct DeploymentApplyStateRow {
  Uuid deployment_id;
  std::string gateway_id;
  std::int64_t release_version = 0;
  std::string content_hash;
  Timestamp applied_at;
};

// A machine registered under a runtime distribution: the gateway id it is registered with and the
// owner of the distribution's App (none when the App has no owner).
struct DistributionRegistration {
  // The id of the machine's first registration, which can differ from the gateway id passed in the
  // current call.
  std::string gateway_id;
  std::optional<std::string> owner_user_id;
};

// The column lists, for SELECT lists and RETURNING clauses.
#define WEXO_RUNTIME_DEPLOYMENT_COLUMNS                                                            \
  "id, project_id, name, is_primary, config_sync_enabled, trace_mode, remote_invocation_enabled, " \
  "active_release_version, created_at, updated_at"
// The names are unqualified, so the list suits a statement over this table alone; joined with
// another table that has an id or project_id they would be ambiguous. The literal has no outer
// spaces, so the neighbouring SQL must bring them.
#define WEXO_RUNTIME_DISTRIBUTION_COLUMNS \
  "id, project_id, deployment_id, name, public_id, status, max_gateways, created_at, revoked_at"
#define WEXO_DEPLOYMENT_APPLY_STATE_COLUMNS "deployment_id, gateway_id, release_version, content_hash, applied_at"

}  // namespace wexo::server::db

// Specialised outside wexo::server::db because the language wants an explicit specialisation in a
// namespace that encloses the template.
template <>
struct wexo::sql::RowTraits<wexo::server::db::RuntimeDeploymentRow> {
  using R = wexo::server::db::RuntimeDeploymentRow;
  // Each string must equal the name the query yields; the compiler checks the member pointer but
  // not the name against the database.
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("project_id", &R::project_id),
                                             column("name", &R::name),
                                             column("is_primary", &R::is_primary),
                                             column("config_sync_enabled", &R::config_sync_enabled),
                                             column("trace_mode", &R::trace_mode),
                                             column("remote_invocation_enabled", &R::remote_invocation_enabled),
                                             column("active_release_version", &R::active_release_version),
                                             column("created_at", &R::created_at),
                                             column("updated_at", &R::updated_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::RuntimeDistributionRow> {
  using R = wexo::server::db::RuntimeDistributionRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("project_id", &R::project_id),
                                             column("deployment_id", &R::deployment_id),
                                             column("name", &R::name),
                                             column("public_id", &R::public_id),
                                             column("status", &R::status),
                                             column("max_gateways", &R::max_gateways),
                                             column("created_at", &R::created_at),
                                             column("revoked_at", &R::revoked_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::DeploymentApplyStateRow> {
  using R = wexo::server::db::DeploymentApplyStateRow;
  static constexpr auto columns =
      std::tuple{column("deployment_id", &R::deployment_id), column("gateway_id", &R::gateway_id),
                 column("release_version", &R::release_version), column("content_hash", &R::content_hash),
                 column("applied_at", &R::applied_at)};
};
