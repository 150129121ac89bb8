#include "server/websocket/realtime_transcription.hpp"

#include <optional>

#include "server/api/invocation/transcription.hpp"

namespace wexo::server {

asio::awaitable<Result<db::ResolvedProfileCapabilityRow, ApiError>> resolve_realtime_transcription(
    const AppState& state, const db::RealtimeSessionRow& session, const std::string& session_id) {
  // The resolution takes its arguments by reference: they live here until it is done.
  const std::string profile_selector = session.profile_id.to_string();
  const std::optional<Uuid> pinned_version;
  const std::string capability_kind = "transcription";
  const std::optional<std::string> selection_key = session_id;
  auto resolving = state.database.resolve_invocation_profile(session.project_id, profile_selector, pinned_version,
                                                             capability_kind, selection_key);
  co_return co_await std::move(resolving);
}

asio::awaitable<Result<Json, ApiError>> transcribe_realtime_audio(const AppState& state, const db::ProjectRow& project,
                                                                  std::string project_slug,
                                                                  db::ResolvedProfileCapabilityRow capability,
                                                                  Bytes audio) {
  // The buffer holds raw PCM as the client appended it: it is labelled as such, not as a WAV file.
  api::TranscriptionAudio upload{.bytes = std::move(audio),
                                 .file_name = std::string(kRealtimeAudioFileName),
                                 .content_type = std::string(kRealtimeAudioContentType),
                                 .language = std::nullopt};
  auto transcribing =
      api::transcribe_audio(state, project, std::move(project_slug), capability, Uuid::new_v4(), std::move(upload));
  co_return co_await std::move(transcribing);
}

}  // namespace wexo::server
