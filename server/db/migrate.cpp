/*
 * Brings a database up to a given migration set while holding the connection's lock. A run creates
 * the history table, refuses to go on if any version is marked dirty, then walks the set in order,
 * comparing checksums for recorded versions and applying the rest. Each migration's script and
 * history row share one transaction, so they are committed or abandoned together. The first error
 * ends the run, and the lock is released either way.
 */
#include "server/db/migrate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "common/bytes.hpp"
#include "common/crypto/sha.hpp"

namespace wexo::server::db {
namespace {

using Clock = std::chrono::steady_clock;

MigrateError driver_error(const sql::SqlError& error) {
  return MigrateError{.kind = MigrateError::Kind::driver, .detail = error.debug()};
}

// The four-iterator form compares lengths too, so a recorded checksum that is empty or cut short
// is a mismatch and is not read past its end.
bool same_checksum(std::span<const std::uint8_t> recorded, const MigrationChecksum& expected) {
  return std::equal(recorded.begin(), recorded.end(), expected.begin(), expected.end());
}

// One migration in its own transaction. The history may have gained the version since it was read
// (another process migrating the same database): then the recorded checksum is checked instead.
Result<void, MigrateError> apply(MigrationConnection& db, const Migration& migration,
                                 const MigrationChecksum& checksum) {
  if (auto begun = db.begin(); !begun) return unexpected(driver_error(begun.error()));
  // Started after begin(), so time spent waiting for the write lock there is not counted.
  const auto started = Clock::now();
  // Ends the open transaction before handing the error back; every failure between begin() and a
  // successful commit() goes through here.
  auto fail = [&](MigrateError error) -> Result<void, MigrateError> {
    db.rollback();
    return unexpected(std::move(error));
  };

  auto recorded = db.recorded_checksum(migration.version);
  if (!recorded) return fail(driver_error(recorded.error()));
  if (recorded->has_value()) {
    if (!same_checksum(**recorded, checksum)) {
      return fail({.kind = MigrateError::Kind::version_mismatch, .version = migration.version});
    }
    // Nothing was written, so the transaction is simply dropped and the migration counts as done.
    db.rollback();
    return {};
  }
  if (auto done = db.execute_script(migration.sql); !done) {
    return fail({.kind = MigrateError::Kind::execution, .version = migration.version, .detail = done.error().debug()});
  }
  if (auto done = db.record(migration, checksum); !done) {
    return fail(driver_error(done.error()));
  }
  if (auto done = db.commit(); !done) return fail(driver_error(done.error()));

  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count();
  // The migration is already committed here. A failure stops the run with an error but undoes
  // nothing: the row keeps its execution time of -1, and the next run finds the version recorded
  // and skips it.
  if (auto done = db.set_execution_time(migration.version, elapsed); !done) {
    return unexpected(driver_error(done.error()));
  }
  return {};
}

Result<void, MigrateError> run_locked(MigrationConnection& db, std::span<const Migration> set) {
  auto driver = [](const sql::SqlError& error) { return driver_error(error); };
  WEXO_CHECK(db.create_history().transform_error(driver));

  WEXO_TRY(const auto dirty, db.first_dirty_version().transform_error(driver));
  if (dirty) return unexpected(MigrateError{.kind = MigrateError::Kind::dirty, .version = *dirty});

  WEXO_TRY(const auto rows, db.applied_migrations().transform_error(driver));
  // The spans point into the checksums held by rows, which must therefore outlive this map.
  std::map<std::int64_t, std::span<const std::uint8_t>> applied;
  for (const auto& row : rows) applied.emplace(row.version, row.checksum);

  for (const auto& migration : set) {
    const auto checksum = migration_checksum(migration.sql);
    if (auto found = applied.find(migration.version); found != applied.end()) {
      if (!same_checksum(found->second, checksum)) {
        return unexpected(MigrateError{.kind = MigrateError::Kind::version_mismatch, .version = migration.version});
      }
      continue;
    }
    WEXO_CHECK(apply(db, migration, checksum));
  }
  return {};
}

}  // namespace

// Hashes the exact bytes of the text, so even a changed space or line ending in an applied
// migration gives a version mismatch.
MigrationChecksum migration_checksum(std::string_view sql) { return crypto::sha384(as_bytes(sql)); }

std::string MigrateError::to_string() const {
  switch (kind) {
    case Kind::dirty:
      return fmt::format(
          "Dirty: migration {} is partially applied; repair the database and remove its row from "
          "the migration history",
          version);
    case Kind::version_mismatch:
      return fmt::format("VersionMismatch: migration {} was previously applied but has been modified", version);
    case Kind::execution: return fmt::format("Execute: migration {} failed: {}", version, detail);
    case Kind::driver: break;
  }
  return fmt::format("Database: {}", detail);
}

Result<void, MigrateError> run_migrations(MigrationConnection& connection, std::span<const Migration> set) {
  if (auto locked = connection.lock(); !locked) {
    return unexpected(driver_error(locked.error()));
  }
  auto result = run_locked(connection, set);
  // The lock is released on failure too: the connection goes back to the pool afterwards.
  auto unlocked = connection.unlock();
  // When both the run and the unlock fail, the run's error is the one reported.
  if (!result) return result;
  if (!unlocked) return unexpected(driver_error(unlocked.error()));
  return {};
}

}  // namespace wexo::server::db
