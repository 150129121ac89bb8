// The portable snapshot of a runtime's sessions: export and restore.

#include "runtime/application.hpp"

#include "runtime/detail/locked.hpp"
#include "runtime/manifest/validation.hpp"
#include "runtime/portable_snapshot.hpp"

namespace wexo::runtime {

using detail::locked_read;
using detail::locked_write;

Result<std::string, RuntimeError> RuntimeApplication::export_snapshot() const {
  PortableProjectSnapshot snapshot{PORTABLE_SNAPSHOT_VERSION, state_->project_id, {}};
  // Copies the sessions under the guard and encodes them after it is released, so slow encoding
  // blocks no writer.
  WEXO_CHECK(locked_read(state_->session_states,
                         [&](const auto& sessions) { snapshot.sessions.insert(sessions.begin(), sessions.end()); }));
  return json::encode_record(snapshot);
}

// Replaces the whole in-memory session map instead of merging: a session absent from the snapshot
// is gone from the map afterwards. Version and project are checked before anything is saved.
Result<void, RuntimeError> RuntimeApplication::restore_snapshot(std::string_view bytes) const {
  auto read = json::decode_record<PortableProjectSnapshot>(bytes);
  if (!read) return unexpected(RuntimeError::Snapshot(read.error().text()));
  PortableProjectSnapshot& snapshot = *read;
  if (snapshot.version != PORTABLE_SNAPSHOT_VERSION || snapshot.project_id != state_->project_id) {
    return unexpected(RuntimeError::Snapshot("snapshot version or project does not match"));
  }
  for (const auto& [session_id, session] : snapshot.sessions) {
    WEXO_CHECK(validate_portable_identifier("session", session_id));
    // Each session is saved before the map changes, so a failed check or save returns with the
    // in-memory sessions untouched.
    WEXO_CHECK(state_->persistence->save_session(state_->project_id, session_id, session));
  }
  // Moving empties the values in `snapshot`, so this must follow the loop that saves them.
  // Building the map here leaves only a swap to do under the lock.
  std::map<std::string, RuntimeSnapshot, std::less<>> restored(std::make_move_iterator(snapshot.sessions.begin()),
                                                               std::make_move_iterator(snapshot.sessions.end()));
  // The replaced sessions are released after the lock, with `restored`.
  return locked_write(state_->session_states, [&](auto& sessions) { sessions.swap(restored); });
}

}  // namespace wexo::runtime
