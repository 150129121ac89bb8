#pragma once
// RuntimePersistence: where a runtime keeps what outlives one invocation. Session snapshots, the
// installed releases and the active version of each project, the host's provider bindings, and the
// outbox of trace records waiting to be uploaded.
//
// One persistence object is shared (std::shared_ptr) by the runtime application and whoever else
// holds it, and used from any thread at once. Every operation returns its value or a RuntimeError;
// values handed in are copied when kept, values handed out are copies. Implementations:
// InMemoryRuntimePersistence (in_memory_persistence.hpp) and the SQLite-backed local store.
//
// What every implementation guarantees:
//   load_session           the snapshot saved last for (project, session), or none.
//   save_session           replaces the stored snapshot; the revision is stored as given, never compared.
//   install_release        RuntimeRelease::validate first (its error is returned). Keyed by the
//                          manifest's projectId and the version: stored when new; an equal release
//                          (version, hash and whole manifest) succeeds without change; any other is
//                          RuntimeError::Store "runtime release versions are immutable".
//   load_release           the release under (project, version), or none.
//   list_releases          all releases of the project, highest version first.
//   active_release_version the version recorded as active, or none.
//   set_active_release     records the active version; a version that is not installed fails
//                          (in memory: RuntimeError::Store "runtime release was not found").
//   save_provider_binding  replaces the binding under (project, providerId).
//   provider_bindings      the project's bindings in ascending byte order of providerId.
//   append_trace           queues the record unless one with the same id is queued (then nothing
//                          changes); keeps at most MAX_OUTBOX_TRACES, dropping the oldest. Not validated.
//   pending_traces         the oldest queued records of all projects, oldest first, at most `limit`;
//                          they stay queued.
//   acknowledge_traces     removes the queued records with these ids; unknown ids are ignored.

#include "common/json/codec.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "runtime/errors.hpp"
#include "runtime/manifest/release.hpp"
#include "runtime/session_snapshot.hpp"
#include "runtime/trace_record.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::runtime {

// The most trace records an outbox keeps.
inline constexpr std::size_t MAX_OUTBOX_TRACES = 1000;

// The host's saved configuration of one provider. JSON keys: providerId, configuration.
struct LocalProviderBinding {
  std::string provider_id;
  Json configuration;

  bool operator==(const LocalProviderBinding& other) const;
};

class RuntimePersistence {
 public:
  virtual ~RuntimePersistence() = default;

  // Whether an operation may block the calling thread (file or database work). The runtime's
  // invocations run such operations on the blocking pool (async::run_blocking) rather than on an io
  // thread. Implementations that only touch memory answer false.
  virtual bool may_block() const { return true; }

  virtual Result<std::optional<RuntimeSnapshot>, RuntimeError> load_session(std::string_view project_id,
                                                                            std::string_view session_id) = 0;
  virtual Result<void, RuntimeError> save_session(std::string_view project_id, std::string_view session_id,
                                                  const RuntimeSnapshot& snapshot) = 0;
  virtual Result<void, RuntimeError> install_release(const RuntimeRelease& release) = 0;
  virtual Result<std::optional<RuntimeRelease>, RuntimeError> load_release(std::string_view project_id,
                                                                           std::uint64_t version) = 0;
  virtual Result<std::vector<RuntimeRelease>, RuntimeError> list_releases(std::string_view project_id) = 0;
  virtual Result<std::optional<std::uint64_t>, RuntimeError> active_release_version(std::string_view project_id) = 0;
  virtual Result<void, RuntimeError> set_active_release(std::string_view project_id, std::uint64_t version) = 0;
  virtual Result<void, RuntimeError> save_provider_binding(std::string_view project_id,
                                                           const LocalProviderBinding& binding) = 0;
  virtual Result<std::vector<LocalProviderBinding>, RuntimeError> provider_bindings(std::string_view project_id) = 0;
  virtual Result<void, RuntimeError> append_trace(const RuntimeTraceRecord& record) = 0;
  virtual Result<std::vector<RuntimeTraceRecord>, RuntimeError> pending_traces(std::size_t limit) = 0;
  virtual Result<void, RuntimeError> acknowledge_traces(std::span<const std::string> trace_ids) = 0;
};

}  // namespace wexo::runtime

namespace wexo::json {

template <>
struct RecordTraits<runtime::LocalProviderBinding> {
  using T = runtime::LocalProviderBinding;
  static constexpr std::string_view name = "LocalProviderBinding";
  static constexpr auto fields =
      std::tuple{field("providerId", &T::provider_id), with_default("configuration", &T::configuration)};
};

}  // namespace wexo::json
