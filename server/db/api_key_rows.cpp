/*
 * Turns stored API key rows into the ApiKeyRecord used outside the database layer. Permissions
 * cross the SQL boundary as JSON text, while a row's scope_mode and its separately read profile
 * ids are checked against each other and merged into one scope. The listing applies that merge to
 * one row after another, so a single contradictory row fails the whole list.
 */
#include "server/db/api_key_rows.hpp"

#include "common/sql/cell_decode.hpp"

namespace wexo::sql {

Param SqlType<server::auth::ApiKeyPermissions>::to_param(const server::auth::ApiKeyPermissions& v) {
  return Param::json_text(server::auth::permissions_stored_text(v));
}

Result<server::auth::ApiKeyPermissions, SqlError> SqlType<server::auth::ApiKeyPermissions>::from_cell(const Cell& c) {
  WEXO_TRY(std::string text, read_json_text(c));
  auto permissions = server::auth::parse_permissions_text(text);
  if (!permissions) {
    // Reported as a decode error, so bad permission text fails the read of the row like any other
    // undecodable cell.
    return unexpected(SqlError::make(ErrorKind::decode, "invalid API key permissions: " + permissions.error().text()));
  }
  return *permissions;
}

}  // namespace wexo::sql

namespace wexo::server::db {

Result<auth::ApiKeyRecord, ApiError> api_key_row_with_scope(ApiKeyRow row, std::vector<Uuid> profile_ids) {
  auth::ApiKeyAgentScope scope;
  // An empty list stays an empty selection here; treating it as All would widen the key's reach.
  if (row.scope_mode == "selected") {
    scope = auth::ApiKeyScopeSelected{std::move(profile_ids)};
  } else if (row.scope_mode == "all" && profile_ids.empty()) {
    scope = auth::ApiKeyScopeAll{};
  } else {
    return unexpected(ApiError::internal());
  }
  return auth::ApiKeyRecord{.id = row.id,
                            .project_id = row.project_id,
                            .name = std::move(row.name),
                            .agent_scope = std::move(scope),
                            .permissions = row.permissions,
                            .key_prefix = std::move(row.key_prefix),
                            .created_at = row.created_at,
                            .revoked_at = row.revoked_at};
}

Result<std::vector<auth::ApiKeyRecord>, ApiError> attach_api_key_scopes(
    std::vector<ApiKeyRow> rows, std::unordered_map<Uuid, std::vector<Uuid>> scopes) {
  std::vector<auth::ApiKeyRecord> records;
  records.reserve(rows.size());
  for (auto& row : rows) {
    std::vector<Uuid> profile_ids;
    if (auto entry = scopes.find(row.id); entry != scopes.end()) {
      profile_ids = std::move(entry->second);
      // The ids were moved out, so the entry goes too: a second row with the same id would find
      // none and get an empty list.
      scopes.erase(entry);
    }
    WEXO_TRY(auto record, api_key_row_with_scope(std::move(row), std::move(profile_ids)));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace wexo::server::db
