#pragma once
// What nearly every invocation reads before it runs, kept for a moment: the active API key of a key
// digest, the App of a slug or id, the profile and version choices a model names, the capability a
// version resolves to, the provider connection it runs on with its secret deciphered (only in
// this memory; see invocation_reads.hpp for which connections), and on the relayed road whether the
// App's deployments let the gateway invoke remotely and the App's binding of the profile to the
// gateway's agent. None of these reads a gateway's session: whether the gateway is connected is
// the relay registry's answer, asked on every call.
//
// An entry is served only while two things hold:
// - no write of this process has finished on the database since the read that made it began
//   (sql::Pool::writes_finished() unchanged; trace writes do not count), so a key revoked, an App
//   disabled or a profile changed through this Server is seen by the very next request;
// - it is younger than kFreshFor, measured from before that read: a write by another process (other
//   Servers on the same PostgreSQL database, a tool on the SQLite file) is seen within a second.
// Only successful reads are kept; at most kMaxEntries per kind (all are dropped when one more comes).
//
// One read per key is under way at a time: a request that finds no fresh entry while a read of its
// key is under way, begun at the same write count and less than kFreshFor ago, waits for that read
// and takes what it kept, as it would have taken the entry a moment later, when the read began less
// than kFreshFor before it ended (else it reads for itself). When that read fails or
// keeps nothing (an error, a connection that is read on every call), each waiting request reads for
// itself. So an entry's expiry sends one read to the database, not one per request in flight. A key
// whose last read found a value that is not to be kept is read by every request at once, without
// waiting, for as long as an entry of that read would have stayed fresh.

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "common/async/notify.hpp"
#include "server/api/providers/provider_resolution.hpp"
#include "server/auth/api_key.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

template <typename V>
class FreshReads {
 public:
  static constexpr std::chrono::milliseconds kFreshFor{1000};
  static constexpr std::size_t kMaxEntries = 4096;
  using Clock = std::chrono::steady_clock;

  // One read of a key under way, which other requests may wait for.
  class Flight {
   public:
    Flight(std::uint64_t writes, Clock::time_point read_at) : writes_(writes), read_at_(read_at) {}
    // When the read began: what it finds is no older than that.
    Clock::time_point read_at() const { return read_at_; }
    // Waits until the read has ended; then what it kept, or none.
    boost::asio::awaitable<std::optional<V>> outcome() const {
      auto waiting = ended_.wait_until([this] { return done_.load(std::memory_order_acquire); });
      co_await std::move(waiting);
      co_return value_;
    }

   private:
    friend class FreshReads;
    std::uint64_t writes_;
    Clock::time_point read_at_;
    std::optional<V> value_;  // set once, before done_
    std::atomic<bool> done_{false};
    async::Notify ended_;
  };

  // What a request finds for `key`: the fresh value when there is one; else the read under way to
  // wait for; else a new read that this request makes (`leads`), which must end with land(); or
  // neither flight nor value when the key's last read was not to be kept: the request reads alone.
  struct Lookup {
    std::optional<V> value;
    std::shared_ptr<Flight> flight;
    bool leads = false;
  };

  // The value read under `key` while it is still fresh (read no earlier than kFreshFor before `now`,
  // with `writes` the pool's write count then and now), else the read of `key` begun at the same
  // write count less than kFreshFor before `now`, else a new one begun now.
  Lookup look_up(const std::string& key, std::uint64_t writes, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (auto value = fresh(key, writes, now)) return Lookup{std::move(value), nullptr, false};
    if (const auto found = unkept_.find(key);
        found != unkept_.end() && found->second.writes == writes && now - found->second.read_at < kFreshFor) {
      return Lookup{std::nullopt, nullptr, false};
    }
    auto& flight = flights_[key];
    if (flight && flight->writes_ == writes && now - flight->read_at_ < kFreshFor) {
      return Lookup{std::nullopt, flight, false};
    }
    flight = std::make_shared<Flight>(writes, now);
    return Lookup{std::nullopt, flight, true};
  }
  // Ends the read `flight` of `key`: `value`, when there is one, is kept as keep() does and handed to
  // the requests that wait for it. `unkept` says that the read found a value not to be kept.
  void land(const std::string& key, const std::shared_ptr<Flight>& flight, std::optional<V> value,
            bool unkept = false) {
    {
      std::lock_guard lock(mutex_);
      if (const auto found = flights_.find(key); found != flights_.end() && found->second == flight) {
        flights_.erase(found);
      }
      if (value) {
        keep_locked(key, flight->writes_, flight->read_at_, *value);
      } else if (unkept) {
        if (unkept_.size() >= kMaxEntries && !unkept_.contains(key)) unkept_.clear();
        unkept_.insert_or_assign(key, Stamp{flight->writes_, flight->read_at_});
      }
    }
    flight->value_ = std::move(value);
    flight->done_.store(true, std::memory_order_release);
    flight->ended_.notify();
  }
  // Keeps what a read begun at `read_at`, with the pool's write count `writes` then, found.
  void keep(std::string key, std::uint64_t writes, Clock::time_point read_at, V value) {
    std::lock_guard lock(mutex_);
    keep_locked(std::move(key), writes, read_at, std::move(value));
  }

 private:
  struct Entry {
    std::uint64_t writes;
    Clock::time_point read_at;
    V value;
  };
  std::optional<V> fresh(const std::string& key, std::uint64_t writes, Clock::time_point now) const {
    const auto found = entries_.find(key);
    if (found == entries_.end() || found->second.writes != writes || now - found->second.read_at >= kFreshFor) {
      return std::nullopt;
    }
    return found->second.value;
  }
  void keep_locked(std::string key, std::uint64_t writes, Clock::time_point read_at, V value) {
    unkept_.erase(key);
    if (entries_.size() >= kMaxEntries && !entries_.contains(key)) entries_.clear();
    entries_.insert_or_assign(std::move(key), Entry{writes, read_at, std::move(value)});
  }

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights_;  // the reads under way
  struct Stamp {
    std::uint64_t writes;
    Clock::time_point read_at;
  };
  std::unordered_map<std::string, Stamp> unkept_;  // keys whose last read was not to be kept
};

struct InvocationReadCache {
  FreshReads<auth::ApiKeyRecord> api_keys;                 // by key digest
  FreshReads<db::ProjectRow> apps;                         // by "slug:" or "id:" and the value
  FreshReads<db::ProfileVersionChoices> profile_versions;  // by App and model
  // By profile, version and kind; the rows are shared with the requests that read them, never changed.
  FreshReads<std::shared_ptr<const db::ResolvedProfileCapabilityRow>> profile_capabilities;
  // By App and provider key; shared with the requests that read them, never changed.
  FreshReads<std::shared_ptr<const ResolvedProviderConnection>> provider_connections;
  FreshReads<bool> remote_invocation_gateways;       // by App and gateway
  FreshReads<std::optional<Uuid>> profile_bindings;  // by profile, gateway and agent
};

// Appends a length-prefixed part to a cache key, so that no two different lists of parts make the
// same key.
inline void append_key_part(std::string& key, std::string_view part) {
  char digits[20];
  const char* const digits_end = std::to_chars(digits, digits + sizeof digits, part.size()).ptr;
  key.append(digits, static_cast<std::size_t>(digits_end - digits));
  key += ':';
  key += part;
}

// The key of `parts` in turn (append_key_part), made at its full size at once.
inline std::string cache_key(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += 21 + part.size();  // a length's digits at most, ':', the part
  std::string key;
  key.reserve(size);
  for (std::string_view part : parts) append_key_part(key, part);
  return key;
}

// Every value read is kept.
struct KeepAll {
  template <typename V>
  bool operator()(const V&) const {
    return true;
  }
};

// Lands a leading read with nothing when the request ends without landing it (its read threw, or
// the request was dropped), so that the requests waiting for it read for themselves.
template <typename V>
class LandsFlight {
 public:
  LandsFlight(FreshReads<V>& cache, const std::string& key, std::shared_ptr<typename FreshReads<V>::Flight> flight)
      : cache_(cache), key_(key), flight_(std::move(flight)) {}
  LandsFlight(const LandsFlight&) = delete;
  LandsFlight& operator=(const LandsFlight&) = delete;
  ~LandsFlight() {
    if (flight_) cache_.land(key_, flight_, std::nullopt);
  }
  void land(std::optional<V> value, bool unkept) {
    cache_.land(key_, flight_, std::move(value), unkept);
    flight_.reset();
  }

 private:
  FreshReads<V>& cache_;
  const std::string& key_;
  std::shared_ptr<typename FreshReads<V>::Flight> flight_;
};

// What `read()` (an awaitable of Result<V, ApiError>) finds, taken from the state's invocation read
// cache `reads` under `key` while fresh there, or from the read of `key` under way, else read and
// kept when it succeeds and `keeps` it.
template <typename V, typename Read, typename Keeps = KeepAll>
boost::asio::awaitable<Result<V, ApiError>> read_through(const AppState& state,
                                                         FreshReads<V> InvocationReadCache::*reads, std::string key,
                                                         Read read, Keeps keeps = {}) {
  if (!state.invocation_reads) {
    auto reading = read();
    co_return co_await std::move(reading);
  }
  FreshReads<V>& cache = (*state.invocation_reads).*reads;
  // Both are taken before the read begins: a write that finishes during it makes the entry stale.
  const std::uint64_t writes = state.database.pool().writes_finished();
  const auto now = std::chrono::steady_clock::now();
  auto found = cache.look_up(key, writes, now);
  if (found.value) co_return std::move(*found.value);
  if (found.leads) {
    LandsFlight<V> landing(cache, key, std::move(found.flight));
    auto reading = read();
    Result<V, ApiError> value = co_await std::move(reading);
    const bool kept = value && keeps(*value);
    landing.land(kept ? std::optional<V>(*value) : std::nullopt, value && !kept);
    co_return value;
  }
  if (found.flight) {
    auto waiting = found.flight->outcome();
    auto shared = co_await std::move(waiting);
    // Taken only while still fresh now that the read has ended: a read that ended late would hand on
    // what held before a write another process committed more than kFreshFor ago.
    if (shared && std::chrono::steady_clock::now() - found.flight->read_at() < FreshReads<V>::kFreshFor) {
      co_return std::move(*shared);
    }
  }
  // The read waited for kept nothing, or the key's reads are not kept: this request reads, and
  // keeps, for itself.
  auto reading = read();
  Result<V, ApiError> value = co_await std::move(reading);
  if (value && keeps(*value)) cache.keep(std::move(key), writes, now, *value);
  co_return value;
}

}  // namespace wexo::server::api
