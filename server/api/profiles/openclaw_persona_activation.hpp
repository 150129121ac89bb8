#pragma once
// Putting a profile version's persona files on its OpenClaw agent when the version goes live.
//
//   auto activating = activate_openclaw_persona(state, slug, profile_id, version_id);
//   WEXO_CO_TRY(PersonaUndo undo, co_await std::move(activating));
//   if (the change fails to commit) co_await undo_openclaw_persona(state, std::move(undo));
//
// Only versions whose source is managed by OpenClaw do anything. The agent's files are listed and
// read once; only the persona files whose text differs are written, in name order; when a write
// fails, the files written before it are set back to their earlier text (as far as that works) and
// the activation fails. The database is only read. Callers run it after every check of their request
// and before their commit, and set the files back the same way when the commit fails.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// `persona.files` as a map ordered by name; none gives an empty map. Invalid "persona.files must be
// an object" or "persona file {name} must contain text" (the first such name).
Result<std::map<std::string, std::string>, ApiError> persona_file_texts(const Json& persona);

// NotFound for a version that is not the profile's; success without any request for a version
// whose source is not "openclaw" or is unmanaged. Then, in this order: the source check, the
// persona files, the connection; Provider with the client's text when listing or reading fails;
// Invalid "{name} is not an editable OpenClaw agent file" for a persona file the agent does not
// list (nothing read yet); Conflict "version does not define {name}; sync the source before
// activating it" for a listed file with text the version lacks (nothing written); Provider
// "OpenClaw persona activation failed: " and the write's text when a write fails.
inline constexpr std::string_view kPersonaActivationFailed = "OpenClaw persona activation failed: ";

// On success, what was written over, for undo_openclaw_persona.
struct PersonaUndo {
  std::string slug;
  std::string provider_key;
  std::string agent_id;
  // The written files that held text before, with that text, in the order written. Files that were
  // missing stay written.
  std::vector<std::pair<std::string, std::string>> earlier;
};
asio::awaitable<Result<PersonaUndo, ApiError>> activate_openclaw_persona(const AppState& state, std::string slug,
                                                                         Uuid profile_id, Uuid version_id);

// Sets the files an activation wrote over back to their earlier text, the last written first, over a
// connection of its own; nothing to set back opens none. Failures are ignored: the caller answers
// with the error that made it undo.
asio::awaitable<void> undo_openclaw_persona(const AppState& state, PersonaUndo undo);

}  // namespace wexo::server::api
