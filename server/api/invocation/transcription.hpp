#pragma once
// Turning audio into text with an admitted "transcription" capability, by its provider type:
//   "wexo-runtime"       the agent `resource_id` on the capability's gateway, through the relay; the
//                        gateway must be assigned to a deployment of the App allowing remote
//                        invocation. The relayed configuration also carries fileName, contentType
//                        and, when given, language.
//   "local-whisper"      the Server itself, for WAV audio, with the model file `resource_id` under
//                        ~/.wexo/models.
//   "openai-compatible"  the App's provider connection named by the capability's provider key (its
//                        own type is not checked), as a multipart upload; the language is not sent.
// Any other type is Invalid "provider type <type> does not support transcription". Used by the
// transcriptions route and by the realtime loop for committed audio; writes nothing to the database.
//
//   TranscriptionAudio audio{.bytes = std::move(pcm), .file_name = "realtime.pcm", .content_type = "audio/pcm"};
//   auto transcribing = transcribe_audio(state, project, project.slug, profile, invocation_id, std::move(audio));
//   Result<Json, ApiError> output = co_await std::move(transcribing);

#include <optional>
#include <string>
#include <string_view>

#include "common/async/awaitable.hpp"
#include "common/bytes.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

inline constexpr std::string_view kLocalWhisper = "local-whisper";
inline constexpr std::string_view kTranscriptionKind = "transcription";
// The largest audio a transcription takes: 25 MiB.
inline constexpr std::size_t kMaxTranscriptionAudioBytes = 26'214'400;

struct TranscriptionAudio {
  Bytes bytes;
  std::string file_name = "audio.wav";
  std::string content_type = "audio/wav";
  std::optional<std::string> language;  // passed to a gateway and to local Whisper only
};

// Local Whisper takes WAV only: the content type is exactly "audio/wav", or the file name ends in
// ".wav" in any ASCII case.
bool is_wav_upload(std::string_view file_name, std::string_view content_type);

// The transcription as the provider gave it (JSON), or the error of the first failing step. The
// relayed and HTTP calls time out after the version's requestTimeoutMs, else the Server's request
// timeout; local Whisper is waited for without a limit.
asio::awaitable<Result<Json, ApiError>> transcribe_audio(const AppState& state, const db::ProjectRow& project,
                                                         std::string project_slug,
                                                         const db::ResolvedProfileCapabilityRow& profile,
                                                         Uuid invocation_id, TranscriptionAudio audio);

}  // namespace wexo::server::api
