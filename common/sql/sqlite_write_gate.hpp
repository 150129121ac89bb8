#pragma once
// Lets the writers of one pool take turns inside the process before they reach SQLite's write lock.
//
// SQLite lets one connection write at a time; a connection that finds the lock taken sleeps in its
// busy handler (1 ms, then 2, 5, 10 ms and more) before it tries again, whether or not the lock was
// freed meanwhile. Connections of one pool share a gate instead: a writer waits on it and wakes the
// moment the previous writer is done. The gate is held from a connection's first write until it is
// back outside a transaction (after the autocommit statement, COMMIT or ROLLBACK).
//
// Writers of other processes, or of other pools on the same file, still meet SQLite's own lock and
// busy handler.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace wexo::sql {

class SqliteWriteGate {
 public:
  // Waits until the gate is free, at most `timeout`; true when the caller now holds it. A caller that
  // got false goes on without it and meets SQLite's lock and busy timeout as before.
  bool enter(std::chrono::milliseconds timeout);
  void leave();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  bool taken_ = false;
};

}  // namespace wexo::sql
