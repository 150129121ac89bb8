#pragma once
// Putting a profile version's persona files on its OpenClaw agent when the version goes live.
//
//   WEXO_CO_CHECK(co_await activate_openclaw_persona(state, slug, profile_id, version_id));
//
// Only versions whose source is managed by OpenClaw do anything. The agent's files are listed and
// read once; only the persona files whose text differs are written, in name order; when a write
// fails, the files written before it are set back to their earlier text (as far as that works) and
// the activation fails. The database is only read.

#include <map>
#include <string>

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
asio::awaitable<Result<void, ApiError>> activate_openclaw_persona(const AppState& state, std::string slug,
                                                                  Uuid profile_id, Uuid version_id);

inline constexpr std::string_view kPersonaActivationFailed = "OpenClaw persona activation failed: ";

// How a caller that has already committed a version's going live reports the activation's failure:
// Provider "OpenClaw persona activation failed: " and the cause (an error of that form as it is).
ApiError persona_activation_failure(const ApiError& error);

}  // namespace wexo::server::api
