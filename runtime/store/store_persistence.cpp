/*
 * Maps the runtime's persistence calls onto one shared SqliteRuntimeStore. Calls the store already
 * offers are forwarded; the others run their own SQL through with_connection and so share the
 * store's lock and connection. On the way in, numbers are range-checked and values encoded to JSON
 * before the lock is taken; on the way out, rows are decoded while it is held, and a value that
 * does not decode fails the call. The forwarded calls take that lock themselves, so they must not
 * be made from inside a with_connection body.
 */
#include "runtime/store/store_persistence.hpp"

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "runtime/store/store_values.hpp"

namespace wexo::runtime {

using store_detail::from_sql_integer;
using store_detail::in_transaction;
using store_detail::release_from_row;
using store_detail::store_failure;
using store_detail::to_sql_integer;

namespace {

// Copies the view, so the parameter does not depend on the caller's buffer.
sql::Param text_param(std::string_view text) { return sql::Param::text(std::string(text)); }

}  // namespace

Result<std::optional<RuntimeSnapshot>, RuntimeError> SqliteRuntimePersistence::load_session(
    std::string_view project_id, std::string_view session_id) {
  return store_->with_connection(
      [&](sql::SqliteConnection& connection) -> Result<std::optional<RuntimeSnapshot>, RuntimeError> {
        auto rows = connection.query(
            "SELECT revision, state_json FROM runtime_sessions WHERE project_id = $1 AND session_id = $2",
            {text_param(project_id), text_param(session_id)});
        if (!rows) return unexpected(store_error(rows.error()));
        // A session that was not saved yet is a success without a value, which callers can tell
        // apart from a failed read.
        if (rows->empty()) return std::optional<RuntimeSnapshot>();
        const sql::Row row = rows->row(0);
        auto revision = row.at<std::int64_t>(0);
        if (!revision) return unexpected(store_failure(revision.error().message));
        // Revisions are unsigned in memory but signed in SQLite, so the stored number is converted
        // with a check; the name passed along identifies the value.
        WEXO_TRY(const std::uint64_t stored_revision, from_sql_integer(*revision, "session revision"));
        auto state_json = row.at<std::string>(1);
        if (!state_json) return unexpected(store_failure(state_json.error().message));
        auto state = json::read_json(*state_json);
        if (!state) return unexpected(store_failure(state.error().text()));
        return std::optional<RuntimeSnapshot>(RuntimeSnapshot{stored_revision, std::move(*state)});
      });
}

// Inserts the session or overwrites its revision and state together. The stored revision is not
// compared with the new one, so the last save wins: saving revision 4 over a stored 5 leaves 4. A
// caller that needs ordering has to keep it itself.
Result<void, RuntimeError> SqliteRuntimePersistence::save_session(std::string_view project_id,
                                                                  std::string_view session_id,
                                                                  const RuntimeSnapshot& snapshot) {
  WEXO_TRY(const std::int64_t revision, to_sql_integer(snapshot.revision));
  std::string state_json = json::write_json(snapshot.state);
  return store_->with_connection([&](sql::SqliteConnection& connection) -> Result<void, RuntimeError> {
    auto saved = connection.query(
        "INSERT INTO runtime_sessions(project_id, session_id, revision, state_json) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT(project_id, session_id) DO UPDATE SET revision = excluded.revision, "
        "state_json = excluded.state_json",
        {text_param(project_id), text_param(session_id), sql::Param::int64(revision),
         sql::Param::text(std::move(state_json))});
    if (!saved) return unexpected(store_error(saved.error()));
    return {};
  });
}

Result<void, RuntimeError> SqliteRuntimePersistence::install_release(const RuntimeRelease& release) {
  return store_->install_release(release);
}

Result<std::optional<RuntimeRelease>, RuntimeError> SqliteRuntimePersistence::load_release(std::string_view project_id,
                                                                                           std::uint64_t version) {
  return store_->load_release(project_id, version);
}

// Returns the highest version first, and an empty list when the project has no releases. One row
// that release_from_row refuses fails the whole listing, so a caller does not get a partial
// history.
Result<std::vector<RuntimeRelease>, RuntimeError> SqliteRuntimePersistence::list_releases(std::string_view project_id) {
  return store_->with_connection(
      [&](sql::SqliteConnection& connection) -> Result<std::vector<RuntimeRelease>, RuntimeError> {
        auto rows = connection.query(
            "SELECT version, content_hash, manifest_json FROM runtime_releases WHERE project_id = $1 "
            "ORDER BY version DESC",
            {text_param(project_id)});
        if (!rows) return unexpected(store_error(rows.error()));
        std::vector<RuntimeRelease> releases;
        for (const sql::Row row : *rows) {
          WEXO_TRY(RuntimeRelease release, release_from_row(row));
          releases.push_back(std::move(release));
        }
        return releases;
      });
}

Result<std::optional<std::uint64_t>, RuntimeError> SqliteRuntimePersistence::active_release_version(
    std::string_view project_id) {
  return store_->active_release_version(project_id);
}

Result<void, RuntimeError> SqliteRuntimePersistence::set_active_release(std::string_view project_id,
                                                                        std::uint64_t version) {
  return store_->set_active_release(project_id, version);
}

// The provider id is stored twice, as a key column and inside the JSON. The column decides which
// row is replaced and how the listing is sorted, while provider_bindings rebuilds the binding from
// the JSON alone, so both have to come from the same binding.
Result<void, RuntimeError> SqliteRuntimePersistence::save_provider_binding(std::string_view project_id,
                                                                           const LocalProviderBinding& binding) {
  std::string binding_json = json::encode_record(binding);
  return store_->with_connection([&](sql::SqliteConnection& connection) -> Result<void, RuntimeError> {
    auto saved = connection.query(
        "INSERT INTO runtime_provider_bindings(project_id, provider_id, binding_json) VALUES ($1, $2, $3) "
        "ON CONFLICT(project_id, provider_id) DO UPDATE SET binding_json = excluded.binding_json",
        {text_param(project_id), sql::Param::text(binding.provider_id), sql::Param::text(std::move(binding_json))});
    if (!saved) return unexpected(store_error(saved.error()));
    return {};
  });
}

Result<std::vector<LocalProviderBinding>, RuntimeError> SqliteRuntimePersistence::provider_bindings(
    std::string_view project_id) {
  return store_->with_connection(
      [&](sql::SqliteConnection& connection) -> Result<std::vector<LocalProviderBinding>, RuntimeError> {
        auto rows = connection.query(
            "SELECT binding_json FROM runtime_provider_bindings WHERE project_id = $1 ORDER BY provider_id",
            {text_param(project_id)});
        if (!rows) return unexpected(store_error(rows.error()));
        std::vector<LocalProviderBinding> bindings;
        for (const sql::Row row : *rows) {
          auto text = row.at<std::string>(0);
          if (!text) return unexpected(store_failure(text.error().message));
          auto binding = json::decode_record<LocalProviderBinding>(*text);
          if (!binding) return unexpected(store_failure(binding.error().text()));
          bindings.push_back(std::move(*binding));
        }
        return bindings;
      });
}

Result<void, RuntimeError> SqliteRuntimePersistence::append_trace(const RuntimeTraceRecord& record) {
  WEXO_TRY(const std::int64_t created_at_ms, to_sql_integer(record.created_at_ms));
  // SQL parameters are signed 64-bit integers, hence the cast of the limit.
  const auto kept = static_cast<std::int64_t>(MAX_OUTBOX_TRACES);
  std::string payload = record.to_json();
  return store_->with_connection([&](sql::SqliteConnection& connection) {
    // One transaction covers both statements, so a failed trim also takes back the insert and the
    // outbox does not grow past its limit.
    return in_transaction(connection, [&]() -> Result<void, RuntimeError> {
      // A repeated trace id keeps its first payload and creation time, and the trim below still
      // runs. The payload is moved into the parameter, so this body must not be run a second time.
      auto inserted = connection.query(
          "INSERT OR IGNORE INTO runtime_trace_outbox(trace_id, project_id, payload_json, created_at_ms) "
          "VALUES ($1, $2, $3, $4)",
          {sql::Param::text(record.id), sql::Param::text(record.project_id), sql::Param::text(std::move(payload)),
           sql::Param::int64(created_at_ms)});
      if (!inserted) return unexpected(store_error(inserted.error()));
      // The inner query lists rows from newest to oldest and skips the ones to keep; what remains
      // is deleted. SQLite accepts OFFSET only after LIMIT, and LIMIT -1 means no limit. If 3 rows
      // were kept, times 10, 20, 30 and 40 would lose 10. Age is judged by created_at_ms and not
      // by arrival, so a record older than all the kept rows of a full outbox is removed by the
      // very call that added it.
      auto trimmed = connection.query(
          "DELETE FROM runtime_trace_outbox WHERE trace_id IN (SELECT trace_id FROM runtime_trace_outbox "
          "ORDER BY created_at_ms DESC, trace_id DESC LIMIT -1 OFFSET $1)",
          {sql::Param::int64(kept)});
      if (!trimmed) return unexpected(store_error(trimmed.error()));
      return {};
    });
  });
}

Result<std::vector<RuntimeTraceRecord>, RuntimeError> SqliteRuntimePersistence::pending_traces(std::size_t limit) {
  return store_->pending_traces(limit);
}

// append_trace may have trimmed some of these ids since they were handed out; the store accepts
// unknown ids, so the rest are still acknowledged.
Result<void, RuntimeError> SqliteRuntimePersistence::acknowledge_traces(std::span<const std::string> trace_ids) {
  return store_->acknowledge_traces(trace_ids);
}

}  // namespace wexo::runtime
