#pragma once
// SessionLockMap: one asynchronous mutex per session id, so that the invocations of one session run
// one after the other while those of different sessions run side by side.
//
// An entry exists only while someone references it: a caller is counted from the moment it looks
// the session up (reference), through its wait for the mutex, until its lease is gone. When the last
// reference goes the entry is removed, so session ids chosen by callers cannot grow the map without
// bound. Because the count covers the gap between the lookup and the wait, a caller that arrives
// while another has looked the session up but not yet started waiting finds the same entry, and two
// locks for one session never exist at the same time.
//
//   WEXO_CO_TRY(SessionLockMap::Lease lease, locks.reference(session_id));
//   co_await lease.lock();           // exclusive for this session until `lease` goes
//
// The map must outlive its leases. The map's own mutex is held only for a lookup, an insert or an
// erase; a poisoned map fails reference() with RuntimeError::Internal.

#include "common/async/async_mutex.hpp"
#include "common/poisonable.hpp"
#include "common/result.hpp"
#include "runtime/errors.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace wexo::runtime {

class SessionLockMap {
  struct Entry {
    async::AsyncMutex mutex;
    std::size_t references = 0;
  };
  using Map = std::map<std::string, std::unique_ptr<Entry>, std::less<>>;

 public:
  // A counted reference to one session's mutex; holds the mutex after lock() until it goes.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    // Unlocks (when locked), then drops the reference; the last one removes the entry.
    ~Lease();

    // Waits for the session's mutex. Asio cancellation of the waiting coroutine ends the wait with
    // system_error(operation_aborted); the reference stays until the lease goes.
    asio::awaitable<void> lock();
    bool locked() const { return guard_.owns_lock(); }

   private:
    friend class SessionLockMap;
    Lease(SessionLockMap* owner, Map::iterator entry) : owner_(owner), entry_(entry) {}

    SessionLockMap* owner_;
    Map::iterator entry_;
    async::AsyncMutex::Guard guard_;
  };

  SessionLockMap() = default;
  SessionLockMap(const SessionLockMap&) = delete;
  SessionLockMap& operator=(const SessionLockMap&) = delete;

  // Finds or creates the session's entry and counts the caller in.
  Result<Lease, RuntimeError> reference(std::string_view session_id);

  // Sessions that have an entry now.
  std::size_t size() const;

 private:
  void release(Map::iterator entry);

  Poisonable<Map, std::mutex> entries_;
};

}  // namespace wexo::runtime
