/*
 * Keeps runtime state in process memory, in containers reached through locked_read and
 * locked_write. Sessions, releases and bindings are keyed by project first, and lookups hand out
 * copies, so a caller never holds a reference into a container after the lock is gone. A release
 * has to be installed before it can be made active. Traces pass through a bounded outbox:
 * appended, read as pending, and removed once acknowledged or pushed out by newer ones.
 */
#include "runtime/in_memory_persistence.hpp"

#include "runtime/detail/locked.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace wexo::runtime {

using detail::locked_read;
using detail::locked_write;

namespace {

// Every entry of `map` whose key's first part is `project_id`, in key order.
template <class Map, class F>
void for_project(const Map& map, std::string_view project_id, F&& f) {
  using Second = typename Map::key_type::second_type;
  // A value-initialised second part sorts before or equal to every other, so the search lands on
  // the project's first entry. With keys (a,1), (a,3), (b,2) and project a, the loop visits 1 and
  // 3 and stops at b. This relies on the map being ordered by project first.
  auto it = map.lower_bound({std::string(project_id), Second{}});
  for (; it != map.end() && it->first.first == project_id; ++it) f(it->second);
}

}  // namespace

Result<std::optional<RuntimeSnapshot>, RuntimeError> InMemoryRuntimePersistence::load_session(
    std::string_view project_id, std::string_view session_id) {
  // An unknown session is a successful result holding no snapshot, not an error.
  return locked_read(sessions_, [key = TextKey(project_id, session_id)](const auto& sessions) {
    auto it = sessions.find(key);
    return it == sessions.end() ? std::optional<RuntimeSnapshot>() : std::optional<RuntimeSnapshot>(it->second);
  });
}

Result<void, RuntimeError> InMemoryRuntimePersistence::save_session(std::string_view project_id,
                                                                    std::string_view session_id,
                                                                    const RuntimeSnapshot& snapshot) {
  return locked_write(sessions_,
                      [&](auto& sessions) { sessions.insert_or_assign(TextKey(project_id, session_id), snapshot); });
}

Result<void, RuntimeError> InMemoryRuntimePersistence::install_release(const RuntimeRelease& release) {
  // Checked before the map is touched, so an invalid release is never stored.
  WEXO_CHECK(release.validate());
  return locked_write(releases_, [&](auto& releases) -> Result<void, RuntimeError> {
    // try_emplace leaves an existing entry alone. Installing an equal release again therefore
    // succeeds without effect, while different content under the same project and version is
    // refused and the stored release stays as it was.
    auto [it, inserted] = releases.try_emplace(VersionKey(release.manifest.project_id, release.version), release);
    if (!inserted && !(it->second == release)) {
      return unexpected(RuntimeError::Store("runtime release versions are immutable"));
    }
    return {};
  });
}

Result<std::optional<RuntimeRelease>, RuntimeError> InMemoryRuntimePersistence::load_release(
    std::string_view project_id, std::uint64_t version) {
  return locked_read(releases_, [key = VersionKey(project_id, version)](const auto& releases) {
    auto it = releases.find(key);
    return it == releases.end() ? std::optional<RuntimeRelease>() : std::optional<RuntimeRelease>(it->second);
  });
}

Result<std::vector<RuntimeRelease>, RuntimeError> InMemoryRuntimePersistence::list_releases(
    std::string_view project_id) {
  return locked_read(releases_, [&](const auto& releases) {
    std::vector<RuntimeRelease> out;
    for_project(releases, project_id, [&](const RuntimeRelease& release) { out.push_back(release); });
    // Callers get the newest first: versions 1, 2, 5 come back as 5, 2, 1.
    std::reverse(out.begin(), out.end());  // the map holds them by ascending version
    return out;
  });
}

Result<std::optional<std::uint64_t>, RuntimeError> InMemoryRuntimePersistence::active_release_version(
    std::string_view project_id) {
  return locked_read(active_versions_, [&](const auto& versions) {
    auto it = versions.find(project_id);
    return it == versions.end() ? std::optional<std::uint64_t>() : std::optional<std::uint64_t>(it->second);
  });
}

// Between the two locks another thread may run, but none of the methods here removes a release, so
// one that was found is still installed when its version is recorded. With concurrent calls for
// one project, the last write wins.
Result<void, RuntimeError> InMemoryRuntimePersistence::set_active_release(std::string_view project_id,
                                                                          std::uint64_t version) {
  // One lock at a time: the release is looked up, then the version recorded.
  WEXO_TRY(const bool installed, locked_read(releases_, [key = VersionKey(project_id, version)](const auto& releases) {
             return releases.contains(key);
           }));
  if (!installed) return unexpected(RuntimeError::Store("runtime release was not found"));
  return locked_write(active_versions_,
                      [&](auto& versions) { versions.insert_or_assign(std::string(project_id), version); });
}

Result<void, RuntimeError> InMemoryRuntimePersistence::save_provider_binding(std::string_view project_id,
                                                                             const LocalProviderBinding& binding) {
  // A project has one binding per provider id; saving again replaces the former one.
  return locked_write(
      bindings_, [&](auto& bindings) { bindings.insert_or_assign(TextKey(project_id, binding.provider_id), binding); });
}

Result<std::vector<LocalProviderBinding>, RuntimeError> InMemoryRuntimePersistence::provider_bindings(
    std::string_view project_id) {
  return locked_read(bindings_, [&](const auto& bindings) {
    std::vector<LocalProviderBinding> out;
    for_project(bindings, project_id, [&](const LocalProviderBinding& binding) { out.push_back(binding); });
    return out;
  });
}

Result<void, RuntimeError> InMemoryRuntimePersistence::append_trace(const RuntimeTraceRecord& record) {
  return locked_write(outbox_, [&](TraceOutbox& outbox) {
    // The id set mirrors the ids in the record queue, so every insertion and removal must change
    // both. A repeated id is ignored and the first record kept, which makes a retried append
    // harmless.
    if (!outbox.ids.insert(record.id).second) return;
    outbox.records.push_back(record);
    // Over the limit the oldest records go, acknowledged or not. The id is erased while the front
    // record still exists, since it is read from that record.
    while (outbox.records.size() > MAX_OUTBOX_TRACES) {
      outbox.ids.erase(outbox.records.front().id);
      outbox.records.pop_front();
    }
  });
}

Result<std::vector<RuntimeTraceRecord>, RuntimeError> InMemoryRuntimePersistence::pending_traces(std::size_t limit) {
  return locked_read(outbox_, [&](const TraceOutbox& outbox) {
    // Clamped so that the end iterator stays inside the queue: a limit of 10 with 3 records yields
    // 3. The oldest come first, and nothing is removed, so the same records are returned until
    // they are acknowledged.
    const auto count = static_cast<std::ptrdiff_t>(std::min(limit, outbox.records.size()));
    return std::vector<RuntimeTraceRecord>(outbox.records.begin(), outbox.records.begin() + count);
  });
}

Result<void, RuntimeError> InMemoryRuntimePersistence::acknowledge_traces(std::span<const std::string> trace_ids) {
  if (trace_ids.empty()) return {};
  // The set holds views into the caller's strings, which outlive this call; ids that match no
  // record have no effect.
  const std::unordered_set<std::string_view> acknowledged(trace_ids.begin(), trace_ids.end());
  return locked_write(outbox_, [&](TraceOutbox& outbox) {
    std::erase_if(outbox.records, [&](const RuntimeTraceRecord& record) {
      if (!acknowledged.contains(record.id)) return false;
      // The id leaves the set together with its record, so a later append with the same id is
      // accepted as new.
      outbox.ids.erase(record.id);
      return true;
    });
  });
}

}  // namespace wexo::runtime
