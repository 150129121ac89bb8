#pragma once
// SqliteRuntimeStore: the runtime's durable state in one SQLite file (`runtime.sqlite` in ~/.wexo for
// the Agent Gateway; a file of the app's choosing for the mobile library). It holds session
// snapshots, the immutable releases of each project and the active one, local provider bindings,
// the outbox of trace records waiting for upload, and small named JSON values of the host
// ("host state").
//
// One connection behind one lock: the operations of one store never interleave, and block the
// calling thread while SQLite works (at most STORE_BUSY_TIMEOUT_MS when another connection holds
// the file). Share a store through its std::shared_ptr; the connection closes with the last holder.
// Several stores (in this process or others) may have the same file open; SQLite arbitrates.
//
// The file and its -wal / -shm companions hold tokens and keys: a new file is created 0600 (its
// missing folders 0700), and an existing store file or companion with wider permissions is
// tightened to 0600 when opened. The path is a plain file path (no "file:" URIs).
//
// Every failure is a RuntimeError: RuntimeError::Store with SQLite's, the file system's or the
// store's own text ("runtime store failed: ..."), or RuntimeError::Internal once an operation ended
// by an exception while holding the lock (every later call on this store fails so). A failed call
// changes no row. Numbers above 2^63 - 1 are refused before the lock is taken with
// "out of range integral type conversion attempted".
//
//   WEXO_TRY(auto store, SqliteRuntimeStore::open(home / "runtime.sqlite"));
//   WEXO_CHECK(store->put_host_state("agent-gateway-session", key, value));
//   WEXO_TRY(std::vector<RuntimeTraceRecord> batch, store->pending_traces(100));

#include "common/json/value.hpp"
#include "common/poisonable.hpp"
#include "common/result.hpp"
#include "common/sql/sqlite_connection.hpp"
#include "runtime/detail/locked.hpp"
#include "runtime/errors.hpp"
#include "runtime/manifest/release.hpp"
#include "runtime/trace_record.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::runtime {

inline constexpr int STORE_BUSY_TIMEOUT_MS = 5000;
// The most outbox records one pending_traces call hands out.
inline constexpr std::size_t MAX_PENDING_TRACES = 1000;
// Host-state namespaces and keys: 1 to this many UTF-8 bytes.
inline constexpr std::size_t MAX_HOST_STATE_KEY_BYTES = 512;
// The longest compact JSON text of one host-state value.
inline constexpr std::size_t MAX_HOST_STATE_VALUE_BYTES = 65536;

// The schema every open runs: foreign keys on, write-ahead logging, then the tables
// runtime_sessions, runtime_releases, runtime_active_releases, runtime_provider_bindings,
// runtime_trace_outbox (+ index runtime_trace_outbox_created_idx), runtime_host_state, and
// runtime_trace_quarantine (outbox rows that could not be read, kept for a newer library).
// Existing tables are left as they are.
extern const std::string_view RUNTIME_STORE_SCHEMA;

// The table outbox rows move to when they do not read back as trace records.
inline constexpr std::string_view TRACE_QUARANTINE_TABLE = "runtime_trace_quarantine";

// A place in the outbox order: the row's created_at_ms and trace_id columns.
struct TraceOutboxPosition {
  std::int64_t created_at_ms = 0;
  std::string trace_id;

  bool operator==(const TraceOutboxPosition&) const = default;
};

struct PendingTracePage {
  std::vector<RuntimeTraceRecord> records;
  std::optional<TraceOutboxPosition> last;  // of the last row read; none when none was
};

class SqliteRuntimeStore {
 public:
  // Creates the missing parent folders (0700) and the file (0600) when needed, opens it read-write
  // and runs from_connection.
  static Result<std::shared_ptr<SqliteRuntimeStore>, RuntimeError> open(const std::filesystem::path& path);
  // Sets the busy timeout and runs RUNTIME_STORE_SCHEMA; on failure the connection is closed.
  static Result<std::shared_ptr<SqliteRuntimeStore>, RuntimeError> from_connection(
      std::unique_ptr<sql::SqliteConnection> connection);

  // Validates the release, then stores it under (projectId, version). Installing an equal release
  // again (same version, hash and manifest) succeeds and changes nothing; any other release under an
  // installed version, or another version with an installed manifest of the project, fails with
  // "runtime release versions are immutable".
  Result<void, RuntimeError> install_release(const RuntimeRelease& release);
  // The installed release under (project, version), or none.
  Result<std::optional<RuntimeRelease>, RuntimeError> load_release(std::string_view project_id, std::uint64_t version);
  // Records the active version; a version that is not installed fails with SQLite's foreign-key
  // error and the previous active version stays.
  Result<void, RuntimeError> set_active_release(std::string_view project_id, std::uint64_t version);
  // The active version of the project, or none.
  Result<std::optional<std::uint64_t>, RuntimeError> active_release_version(std::string_view project_id);

  // The oldest queued records of all projects (by creation time, then id), at most
  // min(limit, MAX_PENDING_TRACES); they stay queued. A row that does not read back as a record is
  // moved to runtime_trace_quarantine (never deleted), with a warning in the log, and the call goes
  // on with the rows after it; only a SQLite failure fails the call.
  Result<std::vector<RuntimeTraceRecord>, RuntimeError> pending_traces(std::size_t limit);
  // The same, starting after `after` (the outbox order: creation time, then id), with the position
  // of the last row read, so that a caller can page through the whole outbox.
  Result<PendingTracePage, RuntimeError> pending_traces_after(const std::optional<TraceOutboxPosition>& after,
                                                              std::size_t limit);
  // Removes the queued records with these ids in one transaction: all or none. Unknown ids and an
  // empty list succeed.
  Result<void, RuntimeError> acknowledge_traces(std::span<const std::string> trace_ids);

  // Names are checked namespace first ("invalid host state namespace"), then key ("invalid host
  // state state key"): 1 to 512 bytes of UTF-8 without control characters (U+0000-U+001F,
  // U+007F-U+009F).
  Result<std::optional<Json>, RuntimeError> get_host_state(std::string_view name_space, std::string_view key);
  // Stores the value's compact JSON (at most 65536 bytes, else "host state is too large"),
  // replacing an earlier one.
  Result<void, RuntimeError> put_host_state(std::string_view name_space, std::string_view key, const Json& value);

  // Runs f(sql::SqliteConnection&) under the store's lock, for statements the store does not
  // offer itself (the mobile runtime's sessions, bindings and outbox appends). f returns a value or
  // a Result<R, RuntimeError>; an exception escaping f marks the store unusable.
  template <class F>
  auto with_connection(F&& f) {
    return detail::locked_write(connection_,
                                [&](std::unique_ptr<sql::SqliteConnection>& connection) { return f(*connection); });
  }

  explicit SqliteRuntimeStore(std::unique_ptr<sql::SqliteConnection> connection)
      : connection_(std::in_place, std::move(connection)) {}

 private:
  Poisonable<std::unique_ptr<sql::SqliteConnection>, std::mutex> connection_;
};

// The store failure for a SQLite error: its own text.
RuntimeError store_error(const sql::SqlError& error);

}  // namespace wexo::runtime
