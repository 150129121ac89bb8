#pragma once
// Committed realtime audio through the session profile's transcription capability: the same
// provider dispatch as the HTTP transcription route, without an endpoint trace of its own. The raw
// PCM of the buffer goes as "realtime.pcm" ("audio/pcm"), without a language.

#include <string>

#include "common/async/awaitable.hpp"
#include "common/bytes.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/release_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server {

inline constexpr std::string_view kRealtimeAudioFileName = "realtime.pcm";
inline constexpr std::string_view kRealtimeAudioContentType = "audio/pcm";

// The session profile's "transcription" capability, chosen with the session id as selection key.
asio::awaitable<Result<db::ResolvedProfileCapabilityRow, ApiError>> resolve_realtime_transcription(
    const AppState& state, const db::RealtimeSessionRow& session, const std::string& session_id);

// The provider's JSON output for the audio, or the transcription's error; `project` is the App the
// socket was admitted to.
asio::awaitable<Result<Json, ApiError>> transcribe_realtime_audio(const AppState& state, const db::ProjectRow& project,
                                                                  std::string project_slug,
                                                                  db::ResolvedProfileCapabilityRow capability,
                                                                  Bytes audio);

}  // namespace wexo::server
