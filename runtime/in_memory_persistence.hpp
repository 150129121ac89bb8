#pragma once
// InMemoryRuntimePersistence: the RuntimePersistence that keeps everything in the process and loses
// it with its last holder. The persistence a new RuntimeApplication starts with.
//
// Five independent collections (sessions, releases, active versions, provider bindings, trace
// outbox), each behind its own reader-writer lock; no operation holds two of them at once. A lock
// poisoned by an exception makes every operation that takes it fail with RuntimeError::Internal.
// The outbox keeps the MAX_OUTBOX_TRACES most recently appended records, in order of appending.

#include "common/poisonable.hpp"
#include "runtime/persistence.hpp"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

namespace wexo::runtime {

class InMemoryRuntimePersistence final : public RuntimePersistence {
 public:
  static std::shared_ptr<InMemoryRuntimePersistence> create() { return std::make_shared<InMemoryRuntimePersistence>(); }

  bool may_block() const override { return false; }

  Result<std::optional<RuntimeSnapshot>, RuntimeError> load_session(std::string_view project_id,
                                                                    std::string_view session_id) override;
  Result<void, RuntimeError> save_session(std::string_view project_id, std::string_view session_id,
                                          const RuntimeSnapshot& snapshot) override;
  Result<void, RuntimeError> install_release(const RuntimeRelease& release) override;
  Result<std::optional<RuntimeRelease>, RuntimeError> load_release(std::string_view project_id,
                                                                   std::uint64_t version) override;
  Result<std::vector<RuntimeRelease>, RuntimeError> list_releases(std::string_view project_id) override;
  Result<std::optional<std::uint64_t>, RuntimeError> active_release_version(std::string_view project_id) override;
  Result<void, RuntimeError> set_active_release(std::string_view project_id, std::uint64_t version) override;
  Result<void, RuntimeError> save_provider_binding(std::string_view project_id,
                                                   const LocalProviderBinding& binding) override;
  Result<std::vector<LocalProviderBinding>, RuntimeError> provider_bindings(std::string_view project_id) override;
  Result<void, RuntimeError> append_trace(const RuntimeTraceRecord& record) override;
  Result<std::vector<RuntimeTraceRecord>, RuntimeError> pending_traces(std::size_t limit) override;
  Result<void, RuntimeError> acknowledge_traces(std::span<const std::string> trace_ids) override;

 private:
  // Keys compare as exact bytes; (project, x) pairs keep one project's entries together, ordered by x.
  using TextKey = std::pair<std::string, std::string>;
  using VersionKey = std::pair<std::string, std::uint64_t>;

  Poisonable<std::map<TextKey, RuntimeSnapshot>> sessions_;
  Poisonable<std::map<VersionKey, RuntimeRelease>> releases_;
  Poisonable<std::map<std::string, std::uint64_t, std::less<>>> active_versions_;
  Poisonable<std::map<TextKey, LocalProviderBinding>> bindings_;
  // The queued records in order of appending, and their ids (a repeated append is found in O(1)).
  struct TraceOutbox {
    std::deque<RuntimeTraceRecord> records;
    std::unordered_set<std::string> ids;
  };
  Poisonable<TraceOutbox> outbox_;
};

}  // namespace wexo::runtime
