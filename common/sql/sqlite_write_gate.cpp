/*
 * A flag guarded by a mutex admits one holder at a time; waiters sleep on a condition variable
 * until leave() clears it.
 */
#include "common/sql/sqlite_write_gate.hpp"

namespace wexo::sql {

bool SqliteWriteGate::enter(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // On timeout the flag is untouched; that caller must not call leave(), which would free the gate
  // under its holder.
  if (!freed_.wait_for(lock, timeout, [this] { return !taken_; })) return false;
  taken_ = true;
  return true;
}

void SqliteWriteGate::leave() {
  {
    std::lock_guard lock(mutex_);
    taken_ = false;
  }
  freed_.notify_one();
}

}  // namespace wexo::sql
