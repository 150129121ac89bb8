#pragma once
// SqliteRuntimePersistence: the RuntimePersistence of a runtime opened on a database file (the
// mobile library's runtime.sqlite). It keeps sessions, releases, the active version, provider
// bindings and the trace outbox in a SqliteRuntimeStore; the store's own release and outbox
// operations are used as they are, the rest runs through the store's connection lock, so every
// operation is one statement or one transaction under that lock.
//
// Failures: RuntimeError::Store with SQLite's text, the reader's text for a stored JSON value that
// does not read back, or "out of range integral type conversion attempted" for a number above
// 2^63 - 1 (checked before anything is written); RuntimeError::Internal once the store's lock was
// poisoned.
//
// The outbox keeps the MAX_OUTBOX_TRACES newest rows of the whole file (newest by created_at_ms,
// ties by the larger trace id), whatever their project; a trace id already queued is left as it is.
//
//   WEXO_TRY(auto store, SqliteRuntimeStore::open(path));
//   WEXO_TRY(auto runtime, RuntimeApplication::create("p", SqliteRuntimePersistence::create(store)));

#include "runtime/persistence.hpp"
#include "runtime/store/sqlite_runtime_store.hpp"

#include <memory>

namespace wexo::runtime {

class SqliteRuntimePersistence final : public RuntimePersistence {
 public:
  static std::shared_ptr<SqliteRuntimePersistence> create(std::shared_ptr<SqliteRuntimeStore> store) {
    return std::make_shared<SqliteRuntimePersistence>(std::move(store));
  }
  explicit SqliteRuntimePersistence(std::shared_ptr<SqliteRuntimeStore> store) : store_(std::move(store)) {}

  const std::shared_ptr<SqliteRuntimeStore>& store() const { return store_; }

  // Sessions: state_json holds the state's compact JSON.
  Result<std::optional<RuntimeSnapshot>, RuntimeError> load_session(std::string_view project_id,
                                                                    std::string_view session_id) override;
  Result<void, RuntimeError> save_session(std::string_view project_id, std::string_view session_id,
                                          const RuntimeSnapshot& snapshot) override;
  // Releases: the store's own install, lookup and active-version operations.
  Result<void, RuntimeError> install_release(const RuntimeRelease& release) override;
  Result<std::optional<RuntimeRelease>, RuntimeError> load_release(std::string_view project_id,
                                                                   std::uint64_t version) override;
  Result<std::vector<RuntimeRelease>, RuntimeError> list_releases(std::string_view project_id) override;
  Result<std::optional<std::uint64_t>, RuntimeError> active_release_version(std::string_view project_id) override;
  Result<void, RuntimeError> set_active_release(std::string_view project_id, std::uint64_t version) override;
  // Bindings: binding_json holds the whole LocalProviderBinding; one row that does not read fails
  // the listing.
  Result<void, RuntimeError> save_provider_binding(std::string_view project_id,
                                                   const LocalProviderBinding& binding) override;
  Result<std::vector<LocalProviderBinding>, RuntimeError> provider_bindings(std::string_view project_id) override;
  // Outbox: append and trim in one transaction; pending and acknowledge are the store's.
  Result<void, RuntimeError> append_trace(const RuntimeTraceRecord& record) override;
  Result<std::vector<RuntimeTraceRecord>, RuntimeError> pending_traces(std::size_t limit) override;
  Result<void, RuntimeError> acknowledge_traces(std::span<const std::string> trace_ids) override;

 private:
  std::shared_ptr<SqliteRuntimeStore> store_;
};

}  // namespace wexo::runtime
