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

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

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

  // The value read under `key` when it is still fresh: read no earlier than kFreshFor before `now`,
  // with `writes` the pool's write count then and now.
  std::optional<V> find(const std::string& key, std::uint64_t writes, Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end() || found->second.writes != writes || now - found->second.read_at >= kFreshFor) {
      return std::nullopt;
    }
    return found->second.value;
  }
  // Keeps what a read begun at `read_at`, with the pool's write count `writes` then, found.
  void keep(std::string key, std::uint64_t writes, Clock::time_point read_at, V value) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxEntries && !entries_.contains(key)) entries_.clear();
    entries_.insert_or_assign(std::move(key), Entry{writes, read_at, std::move(value)});
  }

 private:
  struct Entry {
    std::uint64_t writes;
    Clock::time_point read_at;
    V value;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

struct InvocationReadCache {
  FreshReads<auth::ApiKeyRecord> api_keys;                            // by key digest
  FreshReads<db::ProjectRow> apps;                                    // by "slug:" or "id:" and the value
  FreshReads<db::ProfileVersionChoices> profile_versions;             // by App and model
  FreshReads<db::ResolvedProfileCapabilityRow> profile_capabilities;  // by profile, version and kind
  FreshReads<ResolvedProviderConnection> provider_connections;        // by App and provider key
  FreshReads<bool> remote_invocation_gateways;                        // by App and gateway
  FreshReads<std::optional<Uuid>> profile_bindings;                   // by profile, gateway and agent
};

// Appends a length-prefixed part to a cache key, so that no two different lists of parts make the
// same key.
inline void append_key_part(std::string& key, std::string_view part) {
  key += std::to_string(part.size());
  key += ':';
  key += part;
}

// Every value read is kept.
struct KeepAll {
  template <typename V>
  bool operator()(const V&) const {
    return true;
  }
};

// What `read()` (an awaitable of Result<V, ApiError>) finds, taken from the state's invocation read
// cache `reads` under `key` while fresh there, else read and kept when it succeeds and `keeps` it.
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
  if (auto kept = cache.find(key, writes, now)) co_return std::move(*kept);
  auto reading = read();
  Result<V, ApiError> value = co_await std::move(reading);
  if (value && keeps(*value)) cache.keep(std::move(key), writes, now, *value);
  co_return value;
}

}  // namespace wexo::server::api
