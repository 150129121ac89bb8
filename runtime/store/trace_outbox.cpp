// The trace outbox of the runtime store: handing out queued records, acknowledging them, and moving
// rows that no longer read as records out of the way.

#include "runtime/store/sqlite_runtime_store.hpp"

#include "common/log/log.hpp"
#include "runtime/store/store_values.hpp"

#include <algorithm>

namespace wexo::runtime {

using store_detail::in_transaction;
using store_detail::store_failure;

namespace {

// One outbox row read back: a record, or why it cannot be one.
Result<RuntimeTraceRecord, std::string> trace_record_from_row(const sql::Row& row) {
  auto payload = row.at<std::string>(1);
  if (!payload) return unexpected(payload.error().message);
  auto record = RuntimeTraceRecord::from_json(*payload);
  if (!record) return unexpected(record.error().text());
  return std::move(*record);
}

// Moves the outbox row to the quarantine table, keeping every column as it was.
Result<void, RuntimeError> quarantine(sql::Connection& connection, std::int64_t rowid, const std::string& reason) {
  WEXO_TRY(sql::Param now, store_detail::now_param());
  return in_transaction(connection, [&]() -> Result<void, RuntimeError> {
    auto copied = connection.query(
        "INSERT INTO runtime_trace_quarantine(trace_id, project_id, payload_json, created_at_ms, reason, "
        "quarantined_at_ms) SELECT trace_id, project_id, payload_json, created_at_ms, $2, $3 "
        "FROM runtime_trace_outbox WHERE rowid = $1",
        {sql::Param::int64(rowid), sql::Param::text(reason), std::move(now)});
    if (!copied) return unexpected(store_error(copied.error()));
    auto removed = connection.query("DELETE FROM runtime_trace_outbox WHERE rowid = $1", {sql::Param::int64(rowid)});
    if (!removed) return unexpected(store_error(removed.error()));
    return {};
  });
}

}  // namespace

Result<std::vector<RuntimeTraceRecord>, RuntimeError> SqliteRuntimeStore::pending_traces(std::size_t limit) {
  WEXO_TRY(PendingTracePage page, pending_traces_after(std::nullopt, limit));
  return std::move(page.records);
}

Result<PendingTracePage, RuntimeError> SqliteRuntimeStore::pending_traces_after(
    const std::optional<TraceOutboxPosition>& after, std::size_t limit) {
  const auto wanted = static_cast<std::int64_t>(std::min(limit, MAX_PENDING_TRACES));
  return with_connection([&](sql::SqliteConnection& connection) -> Result<PendingTracePage, RuntimeError> {
    PendingTracePage page;
    page.last = after;
    // A pass that quarantines rows hands out fewer records than asked for; the next pass reads the
    // rows after the last one read. Every pass that repeats removed at least one row, so this ends.
    for (;;) {
      const std::int64_t missing = wanted - static_cast<std::int64_t>(page.records.size());
      auto rows = page.last
                      ? connection.query(
                            "SELECT rowid, payload_json, created_at_ms, trace_id FROM runtime_trace_outbox "
                            "WHERE (created_at_ms, trace_id) > ($2, $3) ORDER BY created_at_ms, trace_id LIMIT $1",
                            {sql::Param::int64(missing), sql::Param::int64(page.last->created_at_ms),
                             sql::Param::text(page.last->trace_id)})
                      : connection.query(
                            "SELECT rowid, payload_json, created_at_ms, trace_id FROM runtime_trace_outbox "
                            "ORDER BY created_at_ms, trace_id LIMIT $1",
                            {sql::Param::int64(missing)});
      if (!rows) return unexpected(store_error(rows.error()));
      std::size_t quarantined = 0;
      for (const sql::Row row : *rows) {
        auto created = row.at<std::int64_t>(2);
        auto id = row.at<std::string>(3);
        if (!created || !id) return unexpected(store_failure(!created ? created.error().message : id.error().message));
        page.last = TraceOutboxPosition{*created, std::move(*id)};
        auto record = trace_record_from_row(row);
        if (record) {
          page.records.push_back(std::move(*record));
          continue;
        }
        auto rowid = row.at<std::int64_t>(0);
        if (!rowid) return unexpected(store_failure(rowid.error().message));
        WEXO_CHECK(quarantine(connection, *rowid, record.error()));
        log::wexo().warn("a queued runtime trace record could not be read and was moved to {}: {}",
                         TRACE_QUARANTINE_TABLE, record.error());
        ++quarantined;
      }
      if (quarantined == 0 || static_cast<std::int64_t>(page.records.size()) >= wanted) return page;
    }
  });
}

Result<void, RuntimeError> SqliteRuntimeStore::acknowledge_traces(std::span<const std::string> trace_ids) {
  return with_connection([&](sql::SqliteConnection& connection) {
    return in_transaction(connection, [&]() -> Result<void, RuntimeError> {
      for (const std::string& id : trace_ids) {
        auto removed = connection.query("DELETE FROM runtime_trace_outbox WHERE trace_id = $1", {sql::Param::text(id)});
        if (!removed) return unexpected(store_error(removed.error()));
      }
      return {};
    });
  });
}

}  // namespace wexo::runtime
