// The API key methods of the Database: get (by id and by digest), list, create, update, revoke and
// delete, in both dialects.

#include <unordered_map>

#include "common/sql/sql_builder.hpp"
#include "server/db/api_key_rows.hpp"
#include "server/db/database.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

namespace {

using auth::ApiKeyRecord;

inline constexpr const char* kScopeCountOutOfRange = "selected agent access requires between 1 and 256 agents";
inline constexpr const char* kScopeOutsideProject = "selected profiles must belong to the API key project";
// Both bounds are also spelled out in the message above, which must change together with this
// value.
inline constexpr std::size_t kMaxScopeProfiles = 256;

// PostgreSQL alone can run this. The left join gives a key without scope rows one row with a NULL
// profile id; FILTER drops that NULL, and COALESCE turns the aggregate's NULL result into an empty
// array. A statement built on it must end with GROUP BY key.id, after any WHERE.
#define WEXO_API_KEY_WITH_SCOPES_SELECT                                                                      \
  "SELECT key.id, key.project_id, key.name, key.scope_mode, "                                                \
  "COALESCE(ARRAY_AGG(scope.profile_id ORDER BY scope.profile_id) FILTER (WHERE scope.profile_id IS NOT "    \
  "NULL), ARRAY[]::UUID[]) AS profile_ids, key.permissions, key.key_prefix, key.created_at, key.revoked_at " \
  "FROM api_keys key LEFT JOIN api_key_profile_scopes scope ON scope.api_key_id = key.id "

// SQLite: the key's columns beside each of its scope rows' profile id, ordered by profile id (one
// row with a NULL profile id when it has none), in one read: this is the lookup of every
// authenticated request whose key is not in the invocation read cache.
#define WEXO_SQLITE_API_KEY_WITH_SCOPE_ROWS                                                                    \
  "SELECT key.id, key.project_id, key.name, key.scope_mode, key.permissions, key.key_prefix, key.created_at, " \
  "key.revoked_at, scope.profile_id FROM api_keys key "                                                        \
  "LEFT JOIN api_key_profile_scopes scope ON scope.api_key_id = key.id "

// Folds the joined rows into one record. The key's columns repeat in each row, so the first row
// supplies them and the loop collects the profile ids. A key with profiles p1 and p2 arrives as
// two rows and gives [p1, p2]; a key with none still arrives as one row and gives an empty list.
// No rows at all therefore means that the key does not exist.
template <typename Key>
Awaitable<Result<ApiKeyRecord, ApiError>> read_one_sqlite_api_key(sql::Pool& pool, const sql::Statement& joined,
                                                                  const Key& key) {
  auto reading = pool.query(joined.text(sql::Dialect::sqlite), sql::make_params(key));
  auto rows = co_await std::move(reading);
  if (!rows) co_return unexpected(ApiError::database(std::move(rows).error()));
  if (rows->empty()) co_return unexpected(ApiError::not_found());
  auto row = sql::decode_row<ApiKeyRow>(rows->row(0));
  if (!row) co_return unexpected(ApiError::database(std::move(row).error()));
  std::vector<Uuid> profile_ids;
  profile_ids.reserve(rows->size());
  for (sql::Row scope_row : *rows) {
    // The inner optional is the left join's NULL, which is skipped; a value that does not decode
    // is a database error and fails the whole read.
    auto id = scope_row.get<std::optional<Uuid>>("profile_id");
    if (!id) co_return unexpected(ApiError::database(std::move(id).error()));
    if (*id) profile_ids.push_back(**id);
  }
  co_return api_key_row_with_scope(std::move(row).value(), std::move(profile_ids));
}

// One key with its profile ids selected by `key` through the statement of the pool's dialect:
// `aggregated` (PostgreSQL: the key and its profile ids in one statement) or `joined` (SQLite: the
// key beside each of its scope rows). NotFound when there is none.
template <typename Key>
Awaitable<Result<ApiKeyRecord, ApiError>> read_one_api_key(sql::Pool& pool, const sql::Statement& aggregated,
                                                           const sql::Statement& joined, const Key& key) {
  if (pool.dialect() == sql::Dialect::sqlite) co_return co_await read_one_sqlite_api_key(pool, joined, key);
  WEXO_CO_TRY(auto row, co_await fetch_one<ApiKeyWithScopesRow>(pool, aggregated, key));
  // The ids are taken out before the next line moves the row away.
  std::vector<Uuid> profile_ids = std::move(row.profile_ids);
  co_return api_key_row_with_scope(static_cast<ApiKeyRow>(std::move(row)), std::move(profile_ids));
}

// One key by id, revoked or not.
Awaitable<Result<ApiKeyRecord, ApiError>> read_api_key(sql::Pool& pool, Uuid id) {
  // There is no filter on revoked_at because update_api_key has to see a revoked key to refuse it,
  // and revoke_api_key returns the key it has just revoked. Create and update also read their
  // result back through here.
  static constexpr sql::Statement aggregated =
      sql::Statement::both(WEXO_API_KEY_WITH_SCOPES_SELECT "WHERE key.id = $1 GROUP BY key.id");
  static constexpr sql::Statement joined =
      sql::Statement::both(WEXO_SQLITE_API_KEY_WITH_SCOPE_ROWS "WHERE key.id = $1 ORDER BY scope.profile_id");
  co_return co_await read_one_api_key(pool, aggregated, joined, id);
}

// Every key, or every key of one App, newest first, with its profile ids: two reads in SQLite,
// one in PostgreSQL.
Awaitable<Result<std::vector<ApiKeyRecord>, ApiError>> read_api_keys(sql::Executor& on, sql::Dialect dialect,
                                                                     const std::optional<Uuid>& project_id) {
  if (dialect == sql::Dialect::postgres) {
    static constexpr sql::Statement every =
        sql::Statement::both(WEXO_API_KEY_WITH_SCOPES_SELECT "GROUP BY key.id ORDER BY key.created_at DESC");
    // WHERE has to come between the shared joins and GROUP BY, so the two statements differ in the
    // middle and cannot share a longer prefix.
    static constexpr sql::Statement of_project = sql::Statement::both(
        WEXO_API_KEY_WITH_SCOPES_SELECT "WHERE key.project_id = $1 GROUP BY key.id ORDER BY key.created_at DESC");
    auto fetching = project_id ? fetch_all<ApiKeyWithScopesRow>(on, of_project, *project_id)
                               : fetch_all<ApiKeyWithScopesRow>(on, every);
    WEXO_CO_TRY(auto rows, co_await std::move(fetching));
    std::vector<ApiKeyRecord> records;
    records.reserve(rows.size());
    for (auto& row : rows) {
      // As in the single read, the ids leave the row before it is moved. Building a record can
      // fail, and one failure ends the whole list instead of skipping that key.
      std::vector<Uuid> profile_ids = std::move(row.profile_ids);
      WEXO_CO_TRY(auto record, api_key_row_with_scope(static_cast<ApiKeyRow>(std::move(row)), std::move(profile_ids)));
      records.push_back(std::move(record));
    }
    co_return records;
  }
  // SQLite reads the keys and the scope rows separately and joins them in memory by key id. The
  // scope statement for one App selects through the same project_id condition as its key
  // statement, so the two reads cover the same keys.
  static constexpr sql::Statement every_key =
      sql::Statement::both("SELECT " WEXO_API_KEY_COLUMNS " FROM api_keys ORDER BY created_at DESC");
  static constexpr sql::Statement every_scope =
      sql::Statement::both("SELECT api_key_id, profile_id FROM api_key_profile_scopes ORDER BY api_key_id, profile_id");
  static constexpr sql::Statement project_keys = sql::Statement::both(
      "SELECT " WEXO_API_KEY_COLUMNS " FROM api_keys WHERE project_id = $1 ORDER BY created_at DESC");
  static constexpr sql::Statement project_scopes = sql::Statement::both(
      "SELECT api_key_id, profile_id FROM api_key_profile_scopes "
      "WHERE api_key_id IN (SELECT id FROM api_keys WHERE project_id = $1) ORDER BY api_key_id, profile_id");
  auto fetching_keys =
      project_id ? fetch_all<ApiKeyRow>(on, project_keys, *project_id) : fetch_all<ApiKeyRow>(on, every_key);
  WEXO_CO_TRY(auto rows, co_await std::move(fetching_keys));
  auto fetching_scopes = project_id ? fetch_all<std::pair<Uuid, Uuid>>(on, project_scopes, *project_id)
                                    : fetch_all<std::pair<Uuid, Uuid>>(on, every_scope);
  WEXO_CO_TRY(auto scope_rows, co_await std::move(fetching_scopes));
  std::unordered_map<Uuid, std::vector<Uuid>> grouped;
  // The rows come ordered by profile id within a key, and push_back keeps that order, as ARRAY_AGG
  // does in the other branch. Rows (k1, p1), (k1, p2), (k2, p1) give k1 [p1, p2] and k2 [p1]. A
  // key without scope rows gets no entry in the map.
  for (auto& [key_id, profile_id] : scope_rows) grouped[key_id].push_back(profile_id);
  co_return attach_api_key_scopes(std::move(rows), std::move(grouped));
}

// All profiles pass at once; a selected list needs 1 to 256 ids, each an unarchived profile of the App.
Awaitable<Result<void, ApiError>> check_api_key_profile_scope(sql::Executor& on, sql::Dialect dialect,
                                                              const Uuid& project_id,
                                                              const auth::ApiKeyAgentScope& scope) {
  const auto* selected = std::get_if<auth::ApiKeyScopeSelected>(&scope);
  if (!selected) co_return Result<void, ApiError>{};
  const std::vector<Uuid>& ids = selected->profileIds;
  // The empty list must be refused here: below, a count of 0 would equal its size of 0 and pass. A
  // list of 256 ids goes on, one of 257 does not, and neither refusal costs a query.
  if (ids.empty() || ids.size() > kMaxScopeProfiles) co_return unexpected(ApiError::invalid(kScopeCountOutOfRange));
  std::int64_t count = 0;
  if (dialect == sql::Dialect::postgres) {
    // The ids travel as one array parameter, so the statement's text is the same for a list of any
    // length.
    static constexpr sql::Statement q = sql::Statement::both(
        "SELECT COUNT(*) FROM agent_profiles WHERE project_id = $1 AND id = ANY($2) AND archived_at IS NULL");
    WEXO_CO_TRY(count, co_await fetch_one<std::int64_t>(on, q, project_id, ids));
  } else {
    // SQLite has no array parameter, so the text is built for the length of the list. The limit
    // checked above keeps it to 256 ids besides the project id.
    sql::SqlBuilder q("SELECT COUNT(*) FROM agent_profiles WHERE project_id = ");
    q.bind(project_id).sql(" AND id IN (").bind_list(ids).sql(") AND archived_at IS NULL");
    WEXO_CO_TRY(auto counts, co_await fetch_all<std::int64_t>(on, q.text(), q.take_params()));
    // COUNT(*) yields one row; the empty case just keeps front() from being called on an empty
    // vector.
    count = counts.empty() ? 0 : counts.front();
  }
  // Equal numbers mean that each id matched its own unarchived profile of the App. A profile that
  // is unknown, archived or another App's lowers the count, and so does a repeated id: [p1, p1]
  // matches one row against a size of 2. All of these get the same message.
  if (count != static_cast<std::int64_t>(ids.size())) co_return unexpected(ApiError::invalid(kScopeOutsideProject));
  co_return Result<void, ApiError>{};
}

// One scope row per profile of a Selected scope, in list order (nothing for All). A repeated
// profile is Conflict, a profile that is not the App's Invalid "referenced resource does not exist".
Awaitable<Result<void, ApiError>> insert_api_key_profile_scopes(sql::Transaction& tx, const Uuid& key_id,
                                                                const Uuid& project_id,
                                                                const auth::ApiKeyAgentScope& scope) {
  static constexpr sql::Statement insert_scope = sql::Statement::both(
      "INSERT INTO api_key_profile_scopes (api_key_id, project_id, profile_id) VALUES ($1, $2, $3)", true);
  if (const auto* selected = std::get_if<auth::ApiKeyScopeSelected>(&scope)) {
    for (const Uuid& profile_id : selected->profileIds) {
      // The first insert that fails ends the loop, and its error goes back to the transaction that
      // runs this.
      WEXO_CO_CHECK(co_await execute(tx, insert_scope, key_id, project_id, profile_id));
    }
  }
  co_return Result<void, ApiError>{};
}

// The key's row goes in before the scope rows that carry its id. The scope is stored in two
// places: its mode in this row and its profiles in the scope table. Both must be written in the
// same transaction, or a key could be left in selected mode without its profiles.
Awaitable<Result<void, ApiError>> insert_api_key(sql::Transaction& tx, const NewApiKey& key) {
  static constexpr sql::Statement insert = sql::Statement::both(
      "INSERT INTO api_keys (id, project_id, name, scope_mode, permissions, key_prefix, key_hash) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7)",
      true);
  const std::string mode(auth::scope_mode(key.agent_scope));
  WEXO_CO_CHECK(co_await execute(tx, insert, key.id, key.project_id, key.name, mode, key.permissions, key.key_prefix,
                                 key.key_hash));
  co_return co_await insert_api_key_profile_scopes(tx, key.id, key.project_id, key.agent_scope);
}

// The writes of an edit: the scope rows go first (each pins the key to its current App), then the
// guarded UPDATE, then the new scope rows.
Awaitable<Result<void, ApiError>> rewrite_api_key(sql::Transaction& tx, const Uuid& id, const Uuid& project_id,
                                                  const auth::ApiKeyAgentScope& scope, const ApiKeyChange& change) {
  static constexpr sql::Statement clear_scopes =
      sql::Statement::both("DELETE FROM api_key_profile_scopes WHERE api_key_id = $1");
  static constexpr sql::Statement update = sql::Statement::both(
      "UPDATE api_keys SET project_id = $2, name = COALESCE($3, name), scope_mode = $4, "
      "permissions = COALESCE($5, permissions) WHERE id = $1 AND revoked_at IS NULL RETURNING id");
  // The scope rows are removed even when the scope stays the same, since the caller passes the
  // complete scope and the last step writes it again. Changing from selected profiles to all of
  // them thus leaves no rows behind.
  WEXO_CO_CHECK(co_await execute(tx, clear_scopes, id));
  const std::string mode(auth::scope_mode(scope));
  // A NULL name or permissions keeps the stored value: a change with the name "ci" and no
  // permissions renames the key and leaves its permissions alone. The project and the mode have no
  // such fallback, because update_api_key has already filled them in from the current key.
  WEXO_CO_TRY(auto updated,
              co_await fetch_optional<Uuid>(tx, update, id, project_id, change.name, mode, change.permissions));
  // No returned id means that the key was revoked or deleted after update_api_key read it. The
  // condition in the UPDATE catches this, which the earlier read alone could not.
  if (!updated) co_return unexpected(ApiError::conflict("only active API keys can be edited"));
  co_return co_await insert_api_key_profile_scopes(tx, id, project_id, scope);
}

}  // namespace

Awaitable<Result<ApiKeyRecord, ApiError>> Database::get_api_key(Uuid id) const {
  co_return co_await read_api_key(pool(), id);
}

// Looks a presented key up by its digest. The revoked_at condition is part of the query, so a
// revoked key is not found at all, unlike in get_api_key.
Awaitable<Result<ApiKeyRecord, ApiError>> Database::get_api_key_by_hash(const crypto::Sha256Digest& key_hash) const {
  static constexpr sql::Statement aggregated = sql::Statement::both(
      WEXO_API_KEY_WITH_SCOPES_SELECT "WHERE key.key_hash = $1 AND key.revoked_at IS NULL GROUP BY key.id");
  static constexpr sql::Statement joined = sql::Statement::both(WEXO_SQLITE_API_KEY_WITH_SCOPE_ROWS
                                                                "WHERE key.key_hash = $1 AND key.revoked_at IS NULL "
                                                                "ORDER BY scope.profile_id");
  auto found = co_await read_one_api_key(pool(), aggregated, joined, key_hash);
  // An unknown key and a revoked one both become Forbidden, so the caller learns no difference
  // between them. Other errors, such as a database fault, pass through unchanged.
  if (!found && found.error().kind() == ApiError::Kind::NotFound) co_return unexpected(ApiError::forbidden());
  co_return found;
}

Awaitable<Result<std::vector<ApiKeyRecord>, ApiError>> Database::list_api_keys() const {
  co_return co_await read_api_keys(pool(), dialect(), std::nullopt);
}

// An App without keys gives an empty list, not an error, and revoked keys are included.
Awaitable<Result<std::vector<ApiKeyRecord>, ApiError>> Database::list_project_api_keys(const Uuid& project_id) const {
  co_return co_await read_api_keys(pool(), dialect(), project_id);
}

// Checks the scope, writes, then reads the key back, because the record holds created_at, which
// the insert does not supply. A scope that fails the check is refused before a transaction is
// opened.
Awaitable<Result<ApiKeyRecord, ApiError>> Database::create_api_key(NewApiKey key) const {
  WEXO_CO_CHECK(co_await check_api_key_profile_scope(pool(), dialect(), key.project_id, key.agent_scope));
  // The lambda refers to the coroutine's own parameter, which lives in its frame until the
  // transaction has been awaited.
  WEXO_CO_CHECK(co_await transaction([&key](sql::Transaction& tx) -> Awaitable<Result<void, ApiError>> {
    co_return co_await insert_api_key(tx, key);
  }));
  co_return co_await read_api_key(pool(), key.id);
}

// Fills the fields missing from the change with those of the current key, checks the resulting
// scope against the resulting App, and then writes both together.
Awaitable<Result<ApiKeyRecord, ApiError>> Database::update_api_key(Uuid id, ApiKeyChange change) const {
  WEXO_CO_TRY(auto current, co_await read_api_key(pool(), id));
  // This answers for a key that was already revoked; the guarded UPDATE in rewrite_api_key covers
  // one revoked from here on.
  if (current.revoked_at) co_return unexpected(ApiError::conflict("revoked API keys cannot be edited"));
  // The App and the scope fall back separately. Moving a key scoped to profile p1 from App A to
  // App B without giving a new scope checks p1 against B, counts 0 where 1 is needed, and is
  // refused. Such a move needs a new scope in the same change.
  const Uuid project_id = change.project_id.value_or(current.project_id);
  const auth::ApiKeyAgentScope scope = change.agent_scope.value_or(current.agent_scope);
  // The stored scope is checked again too: a rename fails once a selected profile was archived.
  WEXO_CO_CHECK(co_await check_api_key_profile_scope(pool(), dialect(), project_id, scope));
  WEXO_CO_CHECK(co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<void, ApiError>> {
    co_return co_await rewrite_api_key(tx, id, project_id, scope, change);
  }));
  co_return co_await read_api_key(pool(), id);
}

// Revoking again succeeds and changes nothing: COALESCE keeps the first revocation time. As the
// UPDATE has no condition on revoked_at, a missing id in its result can only mean that there is no
// such key.
Awaitable<Result<ApiKeyRecord, ApiError>> Database::revoke_api_key(Uuid id) const {
  static constexpr sql::Statement revoke{
      .sqlite =
          "UPDATE api_keys SET revoked_at = COALESCE(revoked_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
          "WHERE id = $1 RETURNING id",
      .postgres = "UPDATE api_keys SET revoked_at = COALESCE(revoked_at, NOW()) WHERE id = $1 RETURNING id"};
  WEXO_CO_TRY(auto revoked, co_await fetch_optional<Uuid>(pool(), revoke, id));
  if (!revoked) co_return unexpected(ApiError::not_found());
  co_return co_await read_api_key(pool(), id);
}

// Deletes a key that has been revoked. A live key gives Conflict; once revoked, the first delete
// succeeds and a second one gives NotFound.
Awaitable<Result<void, ApiError>> Database::delete_api_key(Uuid id) const {
  static constexpr sql::Statement remove =
      sql::Statement::both("DELETE FROM api_keys WHERE id = $1 AND revoked_at IS NOT NULL");
  static constexpr sql::Statement exists = sql::Statement::both("SELECT EXISTS(SELECT 1 FROM api_keys WHERE id = $1)");
  // The revocation condition sits in the DELETE itself, so no separate check can go stale before
  // the row is removed. The query after it runs when nothing was deleted, and just picks the error
  // to report.
  WEXO_CO_TRY(auto deleted, co_await execute(pool(), remove, id));
  if (deleted == 1) co_return Result<void, ApiError>{};
  WEXO_CO_TRY(auto present, co_await fetch_one<bool>(pool(), exists, id));
  if (present) co_return unexpected(ApiError::conflict("revoke the API key before deleting it"));
  co_return unexpected(ApiError::not_found());
}

}  // namespace wexo::server::db

#undef WEXO_API_KEY_WITH_SCOPES_SELECT
