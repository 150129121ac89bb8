#pragma once
// This Server process's row in server_instances, which tells the processes that share a database
// apart: the calls a process runs and the gateway sessions connected to it carry its id, and a
// process that starts reconciles only the rows of processes that no longer run.
//
// On PostgreSQL the process keeps a connection of its own, outside the pool, that holds a session
// advisory lock on its row's lock_key for as long as the process runs; a process gone, however it
// ended (a kill included), has let go of its lock, and its rows are reconciled by the next process
// that looks (at its start, and every kKeepEvery while it runs). A lost lock connection is opened
// again, and the row written again when another process took it for a stopped one's. One process
// serves a SQLite file: its row is written, and every other row is of a process gone.

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

#include "server/db/database.hpp"

namespace wexo::sql {
class PgConnection;  // common/sql/pg_connection.hpp
}  // namespace wexo::sql

namespace wexo::server::db {

// The class of this system's advisory locks on server_instances.lock_key (the first key of the
// two-key form, which the migration runner's single-key lock never meets).
inline constexpr int kServerInstanceLockClass = 0x77657870;  // "wexp"

// The condition, in both dialects, of a row of endpoint_traces or agent_gateway_sessions that belongs
// to no running Server process: the process it names is gone from server_instances, or it names none
// (rows written before processes were told apart).
#define WEXO_OF_NO_RUNNING_SERVER \
  "(server_instance_id IS NULL OR server_instance_id NOT IN (SELECT id FROM server_instances))"

class ServerInstance {
 public:
  // How often a running process refreshes its row and looks for processes gone.
  static constexpr std::chrono::seconds kKeepEvery{5};
  // How soon keep() ends after close().
  static constexpr std::chrono::milliseconds kStopLookEvery{250};

  ~ServerInstance();
  ServerInstance(const ServerInstance&) = delete;
  ServerInstance& operator=(const ServerInstance&) = delete;

  // Writes the row of a new id (on PostgreSQL through a connection of its own to `url`, in one
  // transaction with the lock: no other process sees the row before its lock is held).
  static Awaitable<Result<std::shared_ptr<ServerInstance>, ApiError>> register_instance(const Database& database,
                                                                                        std::string_view url);

  const Uuid& id() const { return id_; }

  // PostgreSQL: every kKeepEvery until close(), refreshes last_seen_at (opening the lock connection
  // and writing the row again when either was lost), then reconciles the rows of the processes gone
  // (Database::reconcile_stopped_server_instances). SQLite: ends at once.
  Awaitable<void> keep(Database database);
  // Ends keep() within kStopLookEvery (a connection it is opening gives up); its lock connection
  // closes with it (and with the process).
  void close() const { stopping_.store(true, std::memory_order_release); }

 private:
  ServerInstance(Uuid id, std::string url);
  // Opens the lock connection, writes the row (again) and takes the lock. Blocking.
  Result<void, sql::SqlError> lock_blocking();
  // Refreshes last_seen_at on the lock connection; false when the row is gone. Blocking.
  Result<bool, sql::SqlError> refresh_blocking();

  Uuid id_;
  std::string url_;                                // PostgreSQL only; empty for SQLite
  std::unique_ptr<sql::PgConnection> connection_;  // the lock's; used by one task at a time
  // Set by close(): keep() ends, and a connection being opened gives up.
  mutable std::atomic<bool> stopping_{false};
};

}  // namespace wexo::server::db
